/*
 * Wraps an NSS certificate together with an optional private key and the store they came from, and
 * turns NSS serial, name and validity data into Qt values. The static helpers take raw
 * CERTCertificate and CERTName pointers so they can be used without a TCertificate; the member
 * getters pass their own certificate to them. Name lookups walk the subject's RDNs directly and
 * decode each attribute value, giving the attribute's own text.
 */
#include "Certificate.h"

#include "Exception.h"
#include "NssLibrary.h"

#include <QStringList>

namespace {

// SECITEM_FreeItem with PR_TRUE frees both the data and the SECItem itself, which
// CERT_DecodeAVAValue allocates.
struct TSecItemDeleter {
    void operator()(SECItem* AItem) const noexcept { SECITEM_FreeItem(AItem, PR_TRUE); }
};
using TSecItemPtr = std::unique_ptr<SECItem, TSecItemDeleter>;

// The values of the attributes of type ATag, in the name's order. NSS's own name
// getters give them escaped as RFC 4514 writes them ("\"" for a quote).
QStringList attributeValues(const CERTName* AName, SECOidTag ATag) {
    QStringList result;
    // Both lists are null-terminated arrays; the null checks also cover a name with no RDNs.
    for (CERTRDN** rdn = AName->rdns; rdn != nullptr && *rdn != nullptr; ++rdn) {
        for (CERTAVA** ava = (*rdn)->avas; ava != nullptr && *ava != nullptr; ++ava) {
            if (CERT_GetAVATag(*ava) != ATag) {
                continue;
            }
            const TSecItemPtr value(CERT_DecodeAVAValue(&(*ava)->value));
            // An undecodable value still takes its place as empty text, so last() and first() keep
            // meaning the name's last and first attribute of that type.
            result.append(value ? QString::fromUtf8(reinterpret_cast<const char*>(value->data),
                                                    static_cast<qsizetype>(value->len))
                                : QString());
        }
    }
    return result;
}

// Only A to Z are changed, so accented letters keep their case.
QString asciiLower(QString AText) {
    for (QChar& ch : AText) {
        if (ch >= QLatin1Char('A') && ch <= QLatin1Char('Z')) {
            ch = ch.toLower();
        }
    }
    return AText;
}

} // namespace

TCertificate::TCertificate(std::shared_ptr<TNssStore> AStore, TCertPtr ACert, TPrivateKeyPtr AKey)
    : FStore(std::move(AStore))
    , FCert(std::move(ACert))
    , FKey(std::move(AKey)) {}

std::shared_ptr<TCertificate> TCertificate::fromDer(const QByteArray& ADer) {
    TNssLibrary::initialise();
    // The copy gives SECItem the non-const pointer it needs; with copyDER set to PR_TRUE, NSS
    // keeps its own copy of the bytes.
    QByteArray der = ADer;
    SECItem item{siDERCertBuffer, reinterpret_cast<unsigned char*>(der.data()),
                 static_cast<unsigned>(der.size())};
    TCertPtr cert(
        CERT_NewTempCertificate(CERT_GetDefaultCertDB(), &item, nullptr, PR_FALSE, PR_TRUE));
    if (!cert) {
        throw Exception(TNssLibrary::lastErrorText());
    }
    // No store or key is attached, so privateKey() returns null for such a certificate.
    return std::make_shared<TCertificate>(nullptr, std::move(cert), nullptr);
}

QString TCertificate::serialText(const CERTCertificate* ACert) {
    const QByteArray bytes(reinterpret_cast<const char*>(ACert->serialNumber.data),
                           static_cast<qsizetype>(ACert->serialNumber.len));
    // Example: serial bytes 0x0A 0x1B give "0A1B"; a leading zero byte of the DER integer is kept.
    return QString::fromLatin1(bytes.toHex().toUpper());
}

QString TCertificate::simpleName(const CERTName* AName) {
    // The most specific (last) of each kind.
    for (const SECOidTag tag : {SEC_OID_AVA_COMMON_NAME, SEC_OID_AVA_ORGANIZATIONAL_UNIT_NAME,
                                SEC_OID_AVA_ORGANIZATION_NAME}) {
        const QStringList values = attributeValues(AName, tag);
        // Only the last value is tested, so an empty last common name falls through to the next
        // kind even when an earlier common name has text.
        if (!values.isEmpty() && !values.last().isEmpty()) {
            return values.last();
        }
    }
    // The first e-mail address, in lower case as NSS gives it.
    QStringList addresses = attributeValues(AName, SEC_OID_PKCS9_EMAIL_ADDRESS);
    if (addresses.isEmpty()) {
        // The RFC 1274 mail attribute is tried only when there is no PKCS #9 address.
        addresses = attributeValues(AName, SEC_OID_RFC1274_MAIL);
    }
    return addresses.isEmpty() ? QString() : asciiLower(addresses.first());
}

QDateTime TCertificate::validTo(const CERTCertificate* ACert) {
    PRTime notBefore = 0;
    PRTime notAfter = 0;
    if (CERT_GetCertTimes(ACert, &notBefore, &notAfter) != SECSuccess) {
        throw Exception(TNssLibrary::lastErrorText());
    }
    // PRTime counts microseconds, so 2,500,000 becomes 2,500 milliseconds; the result is given in
    // local time.
    return QDateTime::fromMSecsSinceEpoch(notAfter / PR_USEC_PER_MSEC).toLocalTime();
}

QByteArray TCertificate::der() const {
    // The QByteArray gets its own copy of the certificate's stored DER bytes.
    return QByteArray(reinterpret_cast<const char*>(FCert->derCert.data),
                      static_cast<qsizetype>(FCert->derCert.len));
}
