/*
 * Reads certificates and private keys from read-only NSS user databases, using NSS calls and
 * direct PKCS #11 searches. open attaches each folder's database once and shares the resulting
 * store. The store's slot then serves certificate listing, serial lookups and key lookups.
 * TCertificate holds a shared store with its certificate and key, and its static helpers turn NSS
 * fields into Qt text and time.
 */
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

// A PKCS #11 session of our own on a slot, for searches NSS does not offer.
struct TSession {
    CK_FUNCTION_LIST* functions;
    CK_SESSION_HANDLE handle;
    TSession(CK_FUNCTION_LIST* AFunctions, CK_SESSION_HANDLE AHandle)
        : functions(AFunctions)
        , handle(AHandle) {}
    TSession(const TSession&) = delete;
    TSession& operator=(const TSession&) = delete;
    // Closing in the destructor ends the session on every path out of certificatesWithSerial,
    // including a throw.
    ~TSession() { functions->C_CloseSession(handle); }
};

QString takeText(char* AText) {
    const TPortText text(AText);
    return text ? QString::fromUtf8(text.get()) : QString();
}

// NSS reads its module parameters with quotes and backslash escapes.
QString quotedParameter(const QString& AValue) {
    // For example, C:\a"b becomes "C:\\a\"b", surrounding quotes included.
    QString result = AValue;
    result.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    result.replace(QLatin1Char('"'), QLatin1String("\\\""));
    return QLatin1Char('"') + result + QLatin1Char('"');
}

} // namespace

void TNssLibrary::initialise() {
    static std::once_flag once;
    // If the lambda throws, call_once leaves the flag unset, so a later call tries again. An NSS
    // that other code already initialised is left as it is.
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
    // With no error code, or no text for it, the message carries the number alone.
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
    // The absolute path is the map key, so two spellings of one folder share one store.
    const QString folder = QFileInfo(AFolder).absoluteFilePath();
    const std::lock_guard guard(lock);
    if (const auto found = attached.find(folder); found != attached.end()) {
        return found->second;
    }
    if (!QFileInfo::exists(folder + QLatin1String("/cert9.db"))) {
        // A folder without cert9.db gives an empty store that is not cached, so a database created
        // there later is attached by a later call.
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
        // Authority certificates are skipped. Each one kept is duplicated, because destroying the
        // list releases the list's own references.
        if (!CERT_IsCACert(node->cert, nullptr)) {
            result.emplace_back(CERT_DupCertificate(node->cert));
        }
    }
    return result;
}

std::vector<TCertPtr> TNssStore::certificatesWithSerial(const QByteArray& ASerial) const {
    std::vector<TCertPtr> result;
    // Serials over 127 bytes are refused, so the length fits the single length byte of the DER
    // built below.
    if (FSlot == nullptr || ASerial.isEmpty() || ASerial.size() > 127) {
        return result;
    }
    // Decoding every certificate of the store costs more than the signature
    // itself: one search on the token's serial attribute finds the few needed,
    // in the database's order.
    auto* functions = static_cast<CK_FUNCTION_LIST*>(PK11_GetModule(FSlot)->functionList);
    CK_SESSION_HANDLE handle = CK_INVALID_HANDLE;
    const CK_RV opened = functions->C_OpenSession(PK11_GetSlotID(FSlot), CKF_SERIAL_SESSION,
                                                  nullptr, nullptr, &handle);
    if (opened != CKR_OK) {
        throw Exception(QStringLiteral("Erro 0x%1 do módulo PKCS #11.").arg(opened, 0, 16));
    }
    const TSession session{functions, handle};
    // The attribute holds the whole DER INTEGER: tag 0x02, then the length, then the bytes. Serial
    // bytes 01 AB give 02 02 01 AB.
    QByteArray derSerial = QByteArray(1, '\x02') + char(ASerial.size()) + ASerial;
    CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
    CK_ATTRIBUTE search[] = {
        {CKA_CLASS, &certificateClass, sizeof certificateClass},
        {CKA_SERIAL_NUMBER, derSerial.data(), static_cast<CK_ULONG>(derSerial.size())}};
    std::vector<CK_OBJECT_HANDLE> objects;
    if (functions->C_FindObjectsInit(handle, search, 2) == CKR_OK) {
        CK_OBJECT_HANDLE batch[16];
        CK_ULONG count = 0;
        // Handles are read 16 at a time until a call returns none or fails.
        while (functions->C_FindObjects(handle, batch, 16, &count) == CKR_OK && count > 0) {
            objects.insert(objects.end(), batch, batch + count);
        }
        functions->C_FindObjectsFinal(handle);
    }
    for (const CK_OBJECT_HANDLE object : objects) {
        // The first call, with a null buffer, only asks for the value's length, and the second
        // fills a buffer of that size. A failure in either call skips the object.
        CK_ATTRIBUTE value{CKA_VALUE, nullptr, 0};
        if (functions->C_GetAttributeValue(handle, object, &value, 1) != CKR_OK) {
            continue;
        }
        QByteArray der(static_cast<qsizetype>(value.ulValueLen), Qt::Uninitialized);
        value.pValue = der.data();
        if (functions->C_GetAttributeValue(handle, object, &value, 1) != CKR_OK) {
            continue;
        }
        SECItem item{siDERCertBuffer, reinterpret_cast<unsigned char*>(der.data()),
                     static_cast<unsigned>(der.size())};
        // The found DER is decoded into a temporary certificate so that authorities can be
        // dropped, as in certificates().
        TCertPtr cert(
            CERT_NewTempCertificate(CERT_GetDefaultCertDB(), &item, nullptr, PR_FALSE, PR_TRUE));
        if (cert && !CERT_IsCACert(cert.get(), nullptr)) {
            result.push_back(std::move(cert));
        }
    }
    return result;
}

TPrivateKeyPtr TNssStore::privateKey(CERTCertificate* ACert) const {
    // The error is cleared first so a stale one is not reported. If the lookup fails without
    // setting an error, SEC_ERROR_NO_KEY gives the raised message its text. A store without a slot
    // always raises.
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
    // The SECItem needs a mutable buffer, so the input is copied.
    QByteArray der = ADer;
    SECItem item{siDERCertBuffer, reinterpret_cast<unsigned char*>(der.data()),
                 static_cast<unsigned>(der.size())};
    TCertPtr cert(
        CERT_NewTempCertificate(CERT_GetDefaultCertDB(), &item, nullptr, PR_FALSE, PR_TRUE));
    if (!cert) {
        throw Exception(TNssLibrary::lastErrorText());
    }
    // With no store and no key, privateKey() returns null for this certificate.
    return std::make_shared<TCertificate>(nullptr, std::move(cert), nullptr);
}

QString TCertificate::serialText(const CERTCertificate* ACert) {
    const QByteArray bytes(reinterpret_cast<const char*>(ACert->serialNumber.data),
                           static_cast<qsizetype>(ACert->serialNumber.len));
    // For example, serial bytes 0x01 0xAB give "01AB".
    return QString::fromLatin1(bytes.toHex().toUpper());
}

QString TCertificate::simpleName(const CERTName* AName) {
    for (auto* read : {CERT_GetCommonName, CERT_GetOrgUnitName, CERT_GetOrgName}) {
        const QString text = takeText(read(AName));
        if (!text.isEmpty()) {
            return text;
        }
    }
    // The e-mail address is the last resort and may be empty.
    return takeText(CERT_GetCertEmailAddress(AName));
}

QDateTime TCertificate::validTo(const CERTCertificate* ACert) {
    PRTime notBefore = 0;
    PRTime notAfter = 0;
    if (CERT_GetCertTimes(ACert, &notBefore, &notAfter) != SECSuccess) {
        throw Exception(TNssLibrary::lastErrorText());
    }
    // NSS times are microseconds since the epoch, divided down to the milliseconds Qt takes.
    return QDateTime::fromMSecsSinceEpoch(notAfter / PR_USEC_PER_MSEC).toLocalTime();
}

QByteArray TCertificate::der() const {
    return QByteArray(reinterpret_cast<const char*>(FCert->derCert.data),
                      static_cast<qsizetype>(FCert->derCert.len));
}
