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
using TCertPtr = std::unique_ptr<CERTCertificate, TCertDeleter>;
using TPrivateKeyPtr = std::unique_ptr<SECKEYPrivateKey, TPrivateKeyDeleter>;

// An NSS database (read only), attached to NSS on first use and read afresh by
// every call. A folder without a database is an empty store.
class TNssStore final {
public:
    static std::shared_ptr<TNssStore> open(const QString& AFolder);
    ~TNssStore();
    TNssStore(const TNssStore&) = delete;
    TNssStore& operator=(const TNssStore&) = delete;

    // The end-entity certificates in the database's order; authorities are left out.
    std::vector<TCertPtr> certificates() const;
    // The same, only those whose serial has the DER integer bytes ASerial.
    std::vector<TCertPtr> certificatesWithSerial(const QByteArray& ASerial) const;
    // The private key of ACert in this database; raises when there is none.
    TPrivateKeyPtr privateKey(CERTCertificate* ACert) const;

private:
    explicit TNssStore(PK11SlotInfo* ASlot);
    PK11SlotInfo* FSlot = nullptr;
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
