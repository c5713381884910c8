#pragma once

#include <QMap>
#include <QString>
#include <QTemporaryDir>

// Temporary NSS databases with RSA-2048 certificates made by OpenSSL and imported
// with certutil/pk12util. Certificates, by key:
//   company    "EMPRESA EXEMPLO LTDA:12345678000199", valid, with key
//   expired    valid 2019 to 2020, with key
//   nokey      certificate only
//   lowercase  "Empresa Caixa", with key; then uppercase "EMPRESA CAIXA", with key
//   twinfirst  serial 0099AA from the first authority, with key; then twinsecond,
//              the same serial from the second authority, with key
//   orgonly    no common name nor unit; emailonly: only an e-mail address
// The two authorities are in the store as well, trusted. A second store holds
// certificates, with key, whose names have characters that RFC 4514 escapes, from a
// third authority "AC "ÚNICA", TESTE+1": quote, comma, plus, backslash, accents,
// lastcn (two common names), unitonly (organisation and unit), mailonly (an e-mail
// address with a plus sign, in mixed case). Outside the stores, an EC key's self-signed
// certificate.
class TNssFixture final {
public:
    TNssFixture();

    QString storeFolder() const { return FDir.filePath(QStringLiteral("store")); }
    // A database with nothing in it.
    QString emptyStoreFolder() const { return FDir.filePath(QStringLiteral("empty")); }
    QString namesStoreFolder() const { return FDir.filePath(QStringLiteral("names")); }
    QString authorityPem() const { return FDir.filePath(QStringLiteral("ca1.pem")); }
    QString serial(const QString& AKey) const { return FSerials.value(AKey); }
    QString subject(const QString& AKey) const { return FSubjects.value(AKey); }
    QString ecCertificateDer() const { return FDir.filePath(QStringLiteral("ec.der")); }
    // The certificate file (PEM) of a key.
    QString certificatePem(const QString& AKey) const;
    QString folder() const { return FDir.path(); }

private:
    void run(const QString& AProgram, const QStringList& AArguments) const;
    // The store an authority and its certificates go into.
    QString storeFor(const QString& AAuthority) const;
    void makeAuthority(const QString& AName, const QString& ASubject);
    void makeCertificate(const QString& AKey, const QString& AAuthority, const QString& ASubject,
                         const QString& ASerial, const QString& AStart, const QString& AEnd,
                         const QString& APrivateKey, bool AWithKey);

    QTemporaryDir FDir;
    QMap<QString, QString> FSerials;
    QMap<QString, QString> FSubjects;
};

// The fixture of this test binary, built on first use.
const TNssFixture& nssFixture();
