#pragma once

#include "Certificate.h"
#include "NssStore.h"
#include "TokenLogin.h"

#include <QString>
#include <QStringList>

#include <memory>

// The current user's personal certificate store: the end-entity certificates of
// the user's NSS database, read afresh by every call.
class TDigitalCertificate final {
public:
    // Tokens that want a PIN are logged in to through ALogin; by default no one is asked.
    explicit TDigitalCertificate(QString AStoreFolder = defaultStoreFolder(),
                                 std::shared_ptr<TTokenLogin> ALogin = nullptr);

    // $HOME/.pki/nssdb, the user's NSS database (sql format).
    static QString defaultStoreFolder();

    // One "name=serial=…|validate=…|issuer=…" entry per distinct subject name
    // (compared without case), in store order. Raises on failure.
    QStringList getListSerialNumber() const;
    // The certificate with that serial number, with its private key. Raises on failure.
    std::shared_ptr<const TCertificate> getCertificateBySerial(const QString& ASerialNumber) const;

    // The entries joined by ";", an entry quoted when it holds a control
    // character, a blank, a double quote or a ";".
    static QString listText(const QStringList& AList);
    // Blanks removed, a to z in upper case, control characters trimmed.
    static QString normalisedSerial(const QString& ASerialNumber);

private:
    QString FStoreFolder;
    std::shared_ptr<TTokenLogin> FLogin;
};

// A document signer: never raises, reports in AResult ("OK" or a failure text).
class IDocumentSignable {
public:
    virtual ~IDocumentSignable() = default;
    virtual void Sign(const QString& AXMLContent, const TCertificate& ACertificate,
                      QString& AXMLSigned, QString& AResult) = 0;
};

// Enveloped XMLDSig signature of an NFS-e document in place of "<assinatura/>".
class TSignerNFSEDocument : public IDocumentSignable {
public:
    void Sign(const QString& AXMLContent, const TCertificate& ACertificate, QString& AXMLSigned,
              QString& AResult) override;

private:
    static QString signedDocument(const QString& AXMLContent, const TCertificate& ACertificate);
};

// A sign request: document text plus the serial number of a certificate of the store.
class TSignerNFSEDocumentRemoteAdapter final : public TSignerNFSEDocument {
public:
    explicit TSignerNFSEDocumentRemoteAdapter(
        QString AStoreFolder = TDigitalCertificate::defaultStoreFolder(),
        std::shared_ptr<TTokenLogin> ALogin = nullptr);

    // The signed document, or a failure text.
    QString doSign(const QString& AXMLContent, const QString& ASerialNumber);

private:
    QString FStoreFolder;
    std::shared_ptr<TTokenLogin> FLogin;
};
