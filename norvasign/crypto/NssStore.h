#pragma once

#include "NssPointers.h"
#include "TokenLogin.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <vector>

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
    // The same, only those whose serial has the DER integer bytes ASerial. Raises
    // when the database cannot be searched, or a token when none is found.
    std::vector<TStoredCertificate> certificatesWithSerial(const QByteArray& ASerial) const;
    // The private key of a certificate on its token, logging in to the token through
    // ALogin when it wants a PIN; raises when there is none or no login.
    TPrivateKeyPtr privateKey(const TStoredCertificate& ACert, TTokenLogin& ALogin) const;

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
