#include "NssStore.h"

#include "Certificate.h"
#include "Exception.h"
#include "NssLibrary.h"

#include <QFileInfo>

#pragma push_macro("slots")
#undef slots
#include <secmod.h>
// Declared without C linkage of its own.
extern "C" {
#include <utilpars.h>
}
#pragma pop_macro("slots")

#include <iterator>
#include <map>
#include <mutex>

namespace {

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
    ~TSession() { functions->C_CloseSession(handle); }
};

// The objects of a session that match ASearch, in the token's order.
CK_RV findObjects(const TSession& ASession, CK_ATTRIBUTE* ASearch, CK_ULONG ACount,
                  std::vector<CK_OBJECT_HANDLE>& AResult) {
    CK_RV status = ASession.functions->C_FindObjectsInit(ASession.handle, ASearch, ACount);
    if (status != CKR_OK) {
        return status;
    }
    CK_OBJECT_HANDLE batch[16];
    CK_ULONG count = 0;
    while ((status = ASession.functions->C_FindObjects(ASession.handle, batch, 16, &count)) ==
               CKR_OK &&
           count > 0) {
        AResult.insert(AResult.end(), batch, batch + count);
    }
    ASession.functions->C_FindObjectsFinal(ASession.handle);
    return status;
}

// Reads the certificates of ASlot whose serial has the DER encoding ADerSerial,
// in the token's order, with a search on the serial attribute: decoding every
// certificate of the store costs more than the signature itself.
CK_RV findBySerial(PK11SlotInfo* ASlot, QByteArray ADerSerial, std::vector<TCertPtr>& AResult) {
    auto* functions = static_cast<CK_FUNCTION_LIST*>(PK11_GetModule(ASlot)->functionList);
    CK_SESSION_HANDLE handle = CK_INVALID_HANDLE;
    const CK_RV opened = functions->C_OpenSession(PK11_GetSlotID(ASlot), CKF_SERIAL_SESSION,
                                                  nullptr, nullptr, &handle);
    if (opened != CKR_OK) {
        return opened;
    }
    const TSession session{functions, handle};
    CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
    CK_ATTRIBUTE search[] = {
        {CKA_CLASS, &certificateClass, sizeof certificateClass},
        {CKA_SERIAL_NUMBER, ADerSerial.data(), static_cast<CK_ULONG>(ADerSerial.size())}};
    std::vector<CK_OBJECT_HANDLE> objects;
    if (const CK_RV found = findObjects(session, search, 2, objects); found != CKR_OK) {
        return found;
    }
    for (const CK_OBJECT_HANDLE object : objects) {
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
        TCertPtr cert(
            CERT_NewTempCertificate(CERT_GetDefaultCertDB(), &item, nullptr, PR_FALSE, PR_TRUE));
        if (cert && !CERT_IsCACert(cert.get(), nullptr)) {
            AResult.push_back(std::move(cert));
        }
    }
    return CKR_OK;
}

// The name of a PKCS #11 return value with its number, or the number alone.
QString pkcs11ErrorText(CK_RV ACode) {
    static const std::map<CK_RV, const char*> names = {
        {CKR_CANCEL, "CKR_CANCEL"},
        {CKR_HOST_MEMORY, "CKR_HOST_MEMORY"},
        {CKR_SLOT_ID_INVALID, "CKR_SLOT_ID_INVALID"},
        {CKR_GENERAL_ERROR, "CKR_GENERAL_ERROR"},
        {CKR_FUNCTION_FAILED, "CKR_FUNCTION_FAILED"},
        {CKR_ARGUMENTS_BAD, "CKR_ARGUMENTS_BAD"},
        {CKR_ATTRIBUTE_TYPE_INVALID, "CKR_ATTRIBUTE_TYPE_INVALID"},
        {CKR_ATTRIBUTE_VALUE_INVALID, "CKR_ATTRIBUTE_VALUE_INVALID"},
        {CKR_DEVICE_ERROR, "CKR_DEVICE_ERROR"},
        {CKR_DEVICE_MEMORY, "CKR_DEVICE_MEMORY"},
        {CKR_DEVICE_REMOVED, "CKR_DEVICE_REMOVED"},
        {CKR_FUNCTION_CANCELED, "CKR_FUNCTION_CANCELED"},
        {CKR_FUNCTION_NOT_SUPPORTED, "CKR_FUNCTION_NOT_SUPPORTED"},
        {CKR_OPERATION_ACTIVE, "CKR_OPERATION_ACTIVE"},
        {CKR_OPERATION_NOT_INITIALIZED, "CKR_OPERATION_NOT_INITIALIZED"},
        {CKR_SESSION_CLOSED, "CKR_SESSION_CLOSED"},
        {CKR_SESSION_COUNT, "CKR_SESSION_COUNT"},
        {CKR_SESSION_HANDLE_INVALID, "CKR_SESSION_HANDLE_INVALID"},
        {CKR_TEMPLATE_INCOMPLETE, "CKR_TEMPLATE_INCOMPLETE"},
        {CKR_TEMPLATE_INCONSISTENT, "CKR_TEMPLATE_INCONSISTENT"},
        {CKR_TOKEN_NOT_PRESENT, "CKR_TOKEN_NOT_PRESENT"},
        {CKR_TOKEN_NOT_RECOGNIZED, "CKR_TOKEN_NOT_RECOGNIZED"},
        {CKR_USER_NOT_LOGGED_IN, "CKR_USER_NOT_LOGGED_IN"},
        {CKR_CRYPTOKI_NOT_INITIALIZED, "CKR_CRYPTOKI_NOT_INITIALIZED"},
    };
    const QString number = QStringLiteral("0x%1").arg(ACode, 0, 16);
    const auto found = names.find(ACode);
    return found == names.end()
               ? number
               : QStringLiteral("%1 (%2)").arg(QLatin1String(found->second), number);
}

// A failed search of the database (no slot given) or of a token.
QString searchFailureText(CK_RV ACode, PK11SlotInfo* AToken) {
    const QString text = QStringLiteral("Erro %1 do módulo PKCS #11").arg(pkcs11ErrorText(ACode));
    if (AToken == nullptr) {
        return text + QLatin1Char('.');
    }
    return text + QStringLiteral(" no token \"%1\".")
                      .arg(QString::fromUtf8(PK11_GetTokenName(AToken)).trimmed());
}

// The end-entity certificates of ASlot appended to AResult; false on a failed read.
bool appendEndEntities(PK11SlotInfo* ASlot, std::vector<TCertPtr>& AResult) {
    PR_SetError(0, 0);
    const std::unique_ptr<CERTCertList, TCertListDeleter> list(PK11_ListCertsInSlot(ASlot));
    if (!list) {
        // An empty token gives no list and no error.
        return PR_GetError() == 0 || PR_GetError() == SEC_ERROR_NO_TOKEN;
    }
    for (CERTCertListNode* node = CERT_LIST_HEAD(list.get()); !CERT_LIST_END(node, list.get());
         node = CERT_LIST_NEXT(node)) {
        if (!CERT_IsCACert(node->cert, nullptr)) {
            AResult.emplace_back(CERT_DupCertificate(node->cert));
        }
    }
    return true;
}

// NSS reads its module parameters with quotes and backslash escapes.
QString quotedParameter(const QString& AValue) {
    QString result = AValue;
    result.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    result.replace(QLatin1Char('"'), QLatin1String("\\\""));
    return QLatin1Char('"') + result + QLatin1Char('"');
}

} // namespace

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
    store->loadModules(QLatin1String("sql:") + folder);
    attached.emplace(folder, store);
    return store;
}

TNssStore::TNssStore(PK11SlotInfo* ASlot)
    : FSlot(ASlot) {}

void TNssStore::TModuleDeleter::operator()(SECMODModule* AModule) const noexcept {
    // Only our reference goes: the module stays in NSS's list for the process,
    // as the database stays attached. Finalising a token library from an exit
    // handler can run after the library's own static teardown.
    SECMOD_DestroyModule(AModule);
}

void TNssStore::loadModules(const QString& AConfigDir) {
    // The database's module list, read through NSS's own module database code
    // without opening the database a second time as a token.
    const QString spec = QStringLiteral("name=%1 parameters=%2 NSS=\"flags=internal,moduleDBOnly\"")
                             .arg(quotedParameter(QStringLiteral("Norvasign modules")),
                                  quotedParameter(QStringLiteral("configdir=%1 flags=readOnly")
                                                      .arg(quotedParameter(AConfigDir))));
    QByteArray specText = spec.toUtf8();
    SECMODModule* database = SECMOD_LoadModule(specText.data(), nullptr, PR_FALSE);
    if (database == nullptr) {
        return;
    }
    char** specs = SECMOD_GetModuleSpecList(database);
    for (char** entry = specs; entry != nullptr && *entry != nullptr; ++entry) {
        char* library = nullptr;
        char* name = nullptr;
        char* parameters = nullptr;
        char* nss = nullptr;
        if (NSSUTIL_ArgParseModuleSpec(*entry, &library, &name, &parameters, &nss) != SECSuccess) {
            continue;
        }
        const bool external = library != nullptr && *library != '\0' &&
                              !NSSUTIL_ArgHasFlag("flags", "internal", nss) &&
                              !NSSUTIL_ArgHasFlag("flags", "moduleDB", nss);
        for (char* text : {library, name, parameters, nss}) {
            PORT_Free(text);
        }
        if (!external) {
            continue;
        }
        // A module that cannot be loaded leaves the rest of the store as it is.
        TModulePtr module(SECMOD_LoadUserModule(*entry, nullptr, PR_FALSE));
        if (module && module->loaded) {
            FModules.push_back(std::move(module));
        }
    }
    if (specs != nullptr) {
        SECMOD_FreeModuleSpecList(database, specs);
    }
    SECMOD_DestroyModule(database);
}

// The module's "slots" member is a keyword macro of Qt.
#pragma push_macro("slots")
#undef slots
std::vector<TSlotPtr> TNssStore::tokens() const {
    // A module's slots change when readers come and go: they are read under
    // NSS's module list lock and kept by reference.
    std::vector<TSlotPtr> result;
    SECMODListLock* lock = SECMOD_GetDefaultModuleListLock();
    SECMOD_GetReadLock(lock);
    for (const TModulePtr& module : FModules) {
        for (int index = 0; index < module->slotCount; ++index) {
            result.emplace_back(PK11_ReferenceSlot(module->slots[index]));
        }
    }
    SECMOD_ReleaseReadLock(lock);
    std::erase_if(result, [](const TSlotPtr& ASlot) {
        return !PK11_IsPresent(ASlot.get()) || PK11_NeedUserInit(ASlot.get());
    });
    return result;
}
#pragma pop_macro("slots")

TNssStore::~TNssStore() {
    // The modules go first, the database after them.
    FModules.clear();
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
    if (!appendEndEntities(FSlot, result)) {
        throw Exception(TNssLibrary::lastErrorText());
    }
    // A token that cannot be read now (taken out, busy) shows nothing.
    for (const TSlotPtr& token : tokens()) {
        std::vector<TCertPtr> found;
        if (appendEndEntities(token.get(), found)) {
            std::move(found.begin(), found.end(), std::back_inserter(result));
        }
    }
    return result;
}

std::vector<TStoredCertificate> TNssStore::certificatesWithSerial(const QByteArray& ASerial) const {
    std::vector<TStoredCertificate> result;
    if (FSlot == nullptr || ASerial.isEmpty() || ASerial.size() > 127) {
        return result;
    }
    const QByteArray derSerial = QByteArray(1, '\x02') + char(ASerial.size()) + ASerial;
    std::vector<TCertPtr> found;
    if (const CK_RV status = findBySerial(FSlot, derSerial, found); status != CKR_OK) {
        throw Exception(searchFailureText(status, nullptr));
    }
    for (TCertPtr& cert : found) {
        result.push_back({std::move(cert), TSlotPtr(PK11_ReferenceSlot(FSlot))});
    }
    // A token that fails the search matters only when no other holds the certificate.
    QString tokenFailure;
    for (TSlotPtr& token : tokens()) {
        found.clear();
        const CK_RV status = findBySerial(token.get(), derSerial, found);
        if (status != CKR_OK) {
            if (tokenFailure.isEmpty()) {
                tokenFailure = searchFailureText(status, token.get());
            }
            continue;
        }
        for (TCertPtr& cert : found) {
            result.push_back({std::move(cert), TSlotPtr(PK11_ReferenceSlot(token.get()))});
        }
    }
    if (result.empty() && !tokenFailure.isEmpty()) {
        throw Exception(tokenFailure);
    }
    return result;
}

TPrivateKeyPtr TNssStore::privateKey(const TStoredCertificate& ACert, TTokenLogin& ALogin) const {
    PK11SlotInfo* slot = ACert.slot.get();
    if (slot != nullptr && PK11_NeedLogin(slot) && !PK11_IsLoggedIn(slot, nullptr)) {
        ALogin.logIn(slot, TCertificate::simpleName(&ACert.cert->subject));
    }
    PR_SetError(0, 0);
    TPrivateKeyPtr key(slot != nullptr ? PK11_FindKeyByDERCert(slot, ACert.cert.get(), nullptr)
                                       : nullptr);
    if (!key) {
        // Without a password callback NSS reports a token it could not log in to
        // as a wrong password, though none was given.
        if (slot != nullptr && slot != FSlot && PK11_NeedLogin(slot) &&
            !PK11_IsLoggedIn(slot, nullptr)) {
            PR_SetError(SEC_ERROR_TOKEN_NOT_LOGGED_IN, 0);
            throw Exception(TNssLibrary::lastErrorText());
        }
        // The search leaves no error code of its own when there is simply no key.
        throw Exception(QStringLiteral("O certificado não tem chave privada no repositório."));
    }
    return key;
}
