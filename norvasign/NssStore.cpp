#include "NssStore.h"

#include "Exception.h"

#include <QFileInfo>

#include <map>
#include <mutex>

namespace {

struct TPortDeleter {
    void operator()(char* AText) const noexcept { PORT_Free(AText); }
};
using TPortText = std::unique_ptr<char, TPortDeleter>;

struct TCertListDeleter {
    void operator()(CERTCertList* AList) const noexcept { CERT_DestroyCertList(AList); }
};

struct TGenericObjectsDeleter {
    void operator()(PK11GenericObject* AObjects) const noexcept {
        PK11_DestroyGenericObjects(AObjects);
    }
};

struct TSecItem {
    SECItem item{siBuffer, nullptr, 0};
    TSecItem() = default;
    TSecItem(const TSecItem&) = delete;
    TSecItem& operator=(const TSecItem&) = delete;
    ~TSecItem() { SECITEM_FreeItem(&item, PR_FALSE); }
};

void readAttribute(PK11GenericObject* AObject, CK_ATTRIBUTE_TYPE AType, TSecItem& AValue) {
    if (PK11_ReadRawAttribute(PK11_TypeGeneric, AObject, AType, &AValue.item) != SECSuccess) {
        SECITEM_FreeItem(&AValue.item, PR_FALSE);
        AValue.item = SECItem{siBuffer, nullptr, 0};
    }
}

// The content bytes of a DER INTEGER; empty when AItem is not one.
QByteArray integerBytes(const SECItem& AItem) {
    const unsigned char* data = AItem.data;
    unsigned size = AItem.len;
    if (data == nullptr || size < 2 || data[0] != 0x02) {
        return {};
    }
    unsigned length = data[1];
    unsigned header = 2;
    if (length & 0x80) {
        const unsigned count = length & 0x7f;
        if (count == 0 || count > 2 || size < 2 + count) {
            return {};
        }
        length = 0;
        for (unsigned i = 0; i < count; ++i) {
            length = (length << 8) | data[2 + i];
        }
        header += count;
    }
    if (header + length != size) {
        return {};
    }
    return QByteArray(reinterpret_cast<const char*>(data + header), static_cast<qsizetype>(length));
}

QString takeText(char* AText) {
    const TPortText text(AText);
    return text ? QString::fromUtf8(text.get()) : QString();
}

// NSS reads its module parameters with quotes and backslash escapes.
QString quotedParameter(const QString& AValue) {
    QString result = AValue;
    result.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    result.replace(QLatin1Char('"'), QLatin1String("\\\""));
    return QLatin1Char('"') + result + QLatin1Char('"');
}

} // namespace

void TNssLibrary::initialise() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (NSS_IsInitialized()) {
            return;
        }
        if (NSS_NoDB_Init(nullptr) != SECSuccess) {
            throw Exception(lastErrorText());
        }
    });
}

QString TNssLibrary::lastErrorText() {
    const PRErrorCode code = PR_GetError();
    const char* text = PR_ErrorToString(code, PR_LANGUAGE_I_DEFAULT);
    if (code == 0 || text == nullptr || *text == '\0') {
        return QStringLiteral("Erro %1 da biblioteca NSS.").arg(code);
    }
    return QString::fromUtf8(text);
}

std::shared_ptr<TNssStore> TNssStore::open(const QString& AFolder) {
    TNssLibrary::initialise();
    // Softoken is not safe against slots being attached or detached while other
    // threads use it, so a database stays attached once opened; every call still
    // reads its certificates and keys from the database itself.
    static std::mutex lock;
    static std::map<QString, std::shared_ptr<TNssStore>> attached;
    const QString folder = QFileInfo(AFolder).absoluteFilePath();
    const std::lock_guard guard(lock);
    if (const auto found = attached.find(folder); found != attached.end()) {
        return found->second;
    }
    if (!QFileInfo::exists(folder + QLatin1String("/cert9.db"))) {
        return std::shared_ptr<TNssStore>(new TNssStore(nullptr));
    }
    const QString spec =
        QStringLiteral("configdir=%1 tokenDescription=%2 flags=readOnly")
            .arg(quotedParameter(QLatin1String("sql:") + folder),
                 quotedParameter(QStringLiteral("Norvasign %1").arg(attached.size() + 1)));
    PK11SlotInfo* slot = SECMOD_OpenUserDB(spec.toUtf8().constData());
    if (slot == nullptr) {
        throw Exception(TNssLibrary::lastErrorText());
    }
    std::shared_ptr<TNssStore> store(new TNssStore(slot));
    attached.emplace(folder, store);
    return store;
}

TNssStore::TNssStore(PK11SlotInfo* ASlot)
    : FSlot(ASlot) {}

TNssStore::~TNssStore() {
    if (FSlot != nullptr) {
        SECMOD_CloseUserDB(FSlot);
        PK11_FreeSlot(FSlot);
    }
}

std::vector<TCertPtr> TNssStore::certificates() const {
    std::vector<TCertPtr> result;
    if (FSlot == nullptr) {
        return result;
    }
    const std::unique_ptr<CERTCertList, TCertListDeleter> list(PK11_ListCertsInSlot(FSlot));
    if (!list) {
        // An empty token gives no list and no error.
        if (PR_GetError() == 0 || PR_GetError() == SEC_ERROR_NO_TOKEN) {
            return result;
        }
        throw Exception(TNssLibrary::lastErrorText());
    }
    for (CERTCertListNode* node = CERT_LIST_HEAD(list.get()); !CERT_LIST_END(node, list.get());
         node = CERT_LIST_NEXT(node)) {
        if (!CERT_IsCACert(node->cert, nullptr)) {
            result.emplace_back(CERT_DupCertificate(node->cert));
        }
    }
    return result;
}

std::vector<TCertPtr> TNssStore::certificatesWithSerial(const QByteArray& ASerial) const {
    std::vector<TCertPtr> result;
    if (FSlot == nullptr) {
        return result;
    }
    // Decoding every certificate of the store costs far more than a signature;
    // the token's serial attribute picks the few that need it.
    const std::unique_ptr<PK11GenericObject, TGenericObjectsDeleter> objects(
        PK11_FindGenericObjects(FSlot, CKO_CERTIFICATE));
    for (PK11GenericObject* object = objects.get(); object != nullptr;
         object = PK11_GetNextGenericObject(object)) {
        TSecItem serial;
        readAttribute(object, CKA_SERIAL_NUMBER, serial);
        if (integerBytes(serial.item) != ASerial) {
            continue;
        }
        TSecItem der;
        readAttribute(object, CKA_VALUE, der);
        TCertPtr cert(PK11_FindCertFromDERCertItem(FSlot, &der.item, nullptr));
        if (cert && !CERT_IsCACert(cert.get(), nullptr)) {
            result.push_back(std::move(cert));
        }
    }
    return result;
}

TPrivateKeyPtr TNssStore::privateKey(CERTCertificate* ACert) const {
    PR_SetError(0, 0);
    TPrivateKeyPtr key(FSlot != nullptr ? PK11_FindKeyByDERCert(FSlot, ACert, nullptr) : nullptr);
    if (!key) {
        if (PR_GetError() == 0) {
            PR_SetError(SEC_ERROR_NO_KEY, 0);
        }
        throw Exception(TNssLibrary::lastErrorText());
    }
    return key;
}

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
