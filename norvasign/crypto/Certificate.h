#pragma once

#include "NssPointers.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <memory>

class TNssStore;

// A certificate with, when it came from a store lookup, its private key. Keeps
// its store open while it lives.
class TCertificate final {
public:
    TCertificate(std::shared_ptr<TNssStore> AStore, TCertPtr ACert, TPrivateKeyPtr AKey);
    // A certificate from its DER encoding, without a private key.
    static std::shared_ptr<TCertificate> fromDer(const QByteArray& ADer);

    // Upper-case hexadecimal of the serial's DER integer bytes.
    static QString serialText(const CERTCertificate* ACert);
    // The last common name, else organisational unit, else organisation, else the
    // e-mail address: the attribute's own text, without RFC 4514 escapes.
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
