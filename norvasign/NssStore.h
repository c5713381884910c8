#pragma once

#include "NssHeaders.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <memory>
#include <vector>

// NSS is initialised once per process, without a database of its own: every
// store is a user database attached beside it.
class TNssLibrary final {
public:
    static void initialise();
    // The text of the last NSS error of this thread.
    static QString lastErrorText();
};

struct TCertDeleter {
    void operator()(CERTCertificate* ACert) const noexcept { CERT_DestroyCertificate(ACert); }
};
struct TPrivateKeyDeleter {
    void operator()(SECKEYPrivateKey* AKey) const noexcept { SECKEY_DestroyPrivateKey(AKey); }
};
struct TSlotDeleter {
    void operator()(PK11SlotInfo* ASlot) const noexcept { PK11_FreeSlot(ASlot); }
};
using TCertPtr = std::unique_ptr<CERTCertificate, TCertDeleter>;
using TPrivateKeyPtr = std::unique_ptr<SECKEYPrivateKey, TPrivateKeyDeleter>;
using TSlotPtr = std::unique_ptr<PK11SlotInfo, TSlotDeleter>;

// A certificate of a store with the token it lies on.
struct TStoredCertificate {
    TCertPtr cert;
    TSlotPtr slot;
};

// An NSS database (read only) with the PKCS #11 modules registered in it,
// attached to NSS on first use and read afresh by every call. A folder without a
// database is an empty store.
class TNssStore final {
public:
    static std::shared_ptr<TNssStore> open(const QString& AFolder);
    ~TNssStore();
    TNssStore(const TNssStore&) = delete;
    TNssStore& operator=(const TNssStore&) = delete;

    // The end-entity certificates of the database, in its order, then those of
    // the modules' present tokens; authorities are left out.
    std::vector<TCertPtr> certificates() const;
    // The same, only those whose serial has the DER integer bytes ASerial.
    std::vector<TStoredCertificate> certificatesWithSerial(const QByteArray& ASerial) const;
    // The private key of a certificate on its token; raises when there is none
    // (or the token wants a PIN nobody gave).
    TPrivateKeyPtr privateKey(const TStoredCertificate& ACert) const;

private:
    struct TModuleDeleter {
        void operator()(SECMODModule* AModule) const noexcept;
    };
    using TModulePtr = std::unique_ptr<SECMODModule, TModuleDeleter>;

    explicit TNssStore(PK11SlotInfo* ASlot);
    void loadModules(const QString& AConfigDir);
    // The present tokens of the modules, in the order of their registration.
    std::vector<TSlotPtr> tokens() const;

    PK11SlotInfo* FSlot = nullptr;
    std::vector<TModulePtr> FModules;
};

// A certificate with, when it came from a store lookup, its private key. Keeps
// its store open while it lives.
class TCertificate final {
public:
    TCertificate(std::shared_ptr<TNssStore> AStore, TCertPtr ACert, TPrivateKeyPtr AKey);
    // A certificate from its DER encoding, without a private key.
    static std::shared_ptr<TCertificate> fromDer(const QByteArray& ADer);

    // Upper-case hexadecimal of the serial's DER integer bytes.
    static QString serialText(const CERTCertificate* ACert);
    // Common name, else organisational unit, else organisation, else e-mail.
    static QString simpleName(const CERTName* AName);
    static QDateTime validTo(const CERTCertificate* ACert);

    QString serialNumber() const { return serialText(FCert.get()); }
    QString subjectName() const { return simpleName(&FCert->subject); }
    QByteArray der() const;
    CERTCertificate* nssCertificate() const { return FCert.get(); }
    SECKEYPrivateKey* privateKey() const { return FKey.get(); }

private:
    // Declared first so that the key and certificate go before their database closes.
    std::shared_ptr<TNssStore> FStore;
    TCertPtr FCert;
    TPrivateKeyPtr FKey;
};
