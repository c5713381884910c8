#include "Certificate.h"

#include "Exception.h"
#include "NssLibrary.h"

namespace {

struct TPortDeleter {
    void operator()(char* AText) const noexcept { PORT_Free(AText); }
};
using TPortText = std::unique_ptr<char, TPortDeleter>;

QString takeText(char* AText) {
    const TPortText text(AText);
    return text ? QString::fromUtf8(text.get()) : QString();
}

} // namespace

TCertificate::TCertificate(std::shared_ptr<TNssStore> AStore, TCertPtr ACert, TPrivateKeyPtr AKey)
    : FStore(std::move(AStore))
    , FCert(std::move(ACert))
    , FKey(std::move(AKey)) {}

std::shared_ptr<TCertificate> TCertificate::fromDer(const QByteArray& ADer) {
    TNssLibrary::initialise();
    QByteArray der = ADer;
    SECItem item{siDERCertBuffer, reinterpret_cast<unsigned char*>(der.data()),
                 static_cast<unsigned>(der.size())};
    TCertPtr cert(
        CERT_NewTempCertificate(CERT_GetDefaultCertDB(), &item, nullptr, PR_FALSE, PR_TRUE));
    if (!cert) {
        throw Exception(TNssLibrary::lastErrorText());
    }
    return std::make_shared<TCertificate>(nullptr, std::move(cert), nullptr);
}

QString TCertificate::serialText(const CERTCertificate* ACert) {
    const QByteArray bytes(reinterpret_cast<const char*>(ACert->serialNumber.data),
                           static_cast<qsizetype>(ACert->serialNumber.len));
    return QString::fromLatin1(bytes.toHex().toUpper());
}

QString TCertificate::simpleName(const CERTName* AName) {
    for (auto* read : {CERT_GetCommonName, CERT_GetOrgUnitName, CERT_GetOrgName}) {
        const QString text = takeText(read(AName));
        if (!text.isEmpty()) {
            return text;
        }
    }
    return takeText(CERT_GetCertEmailAddress(AName));
}

QDateTime TCertificate::validTo(const CERTCertificate* ACert) {
    PRTime notBefore = 0;
    PRTime notAfter = 0;
    if (CERT_GetCertTimes(ACert, &notBefore, &notAfter) != SECSuccess) {
        throw Exception(TNssLibrary::lastErrorText());
    }
    return QDateTime::fromMSecsSinceEpoch(notAfter / PR_USEC_PER_MSEC).toLocalTime();
}

QByteArray TCertificate::der() const {
    return QByteArray(reinterpret_cast<const char*>(FCert->derCert.data),
                      static_cast<qsizetype>(FCert->derCert.len));
}
