#pragma once

#include "Exception.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <memory>

// A key, a signature or a signed file that does not hold; the message says why.
class TSignatureError final : public Exception {
public:
    using Exception::Exception;
};

// A minisign public key: Ed25519 with an 8-byte key id.
class TMinisignPublicKey final {
public:
    // From the base64 line of a minisign.pub file, or from the file's whole text.
    static TMinisignPublicKey parse(const QString& AText);

    const QByteArray& keyId() const { return FKeyId; }
    const QByteArray& key() const { return FKey; }

private:
    QByteArray FKeyId;
    QByteArray FKey;
};

// A .minisig file: the file's signature, prehashed ("ED", BLAKE2b-512 of the file)
// or legacy ("Ed", the file itself), and the trusted comment with its own signature.
class TMinisignSignature final {
public:
    static TMinisignSignature parse(const QByteArray& AFileText);

    bool prehashed() const { return FPrehashed; }
    const QByteArray& keyId() const { return FKeyId; }
    const QByteArray& signature() const { return FSignature; }
    const QByteArray& trustedComment() const { return FTrustedComment; }
    const QByteArray& globalSignature() const { return FGlobalSignature; }

private:
    bool FPrehashed = false;
    QByteArray FKeyId;
    QByteArray FSignature;
    QByteArray FTrustedComment;
    QByteArray FGlobalSignature;
};

// Verifies one file against a signature while its bytes arrive: a prehashed
// signature costs a hash update per block and nothing at the end; a legacy one is
// checked against the whole file at the end. Raises TSignatureError.
class TMinisignVerifier final {
public:
    // Checks at once that the signature is of AKey and that its trusted comment holds.
    TMinisignVerifier(TMinisignPublicKey AKey, TMinisignSignature ASignature);
    ~TMinisignVerifier();
    TMinisignVerifier(const TMinisignVerifier&) = delete;
    TMinisignVerifier& operator=(const TMinisignVerifier&) = delete;

    void update(const char* AData, std::size_t ASize);
    // The file's check; a legacy signature reads AFileName, which holds the bytes given.
    void finish(const QString& AFileName);

    // The whole check of the file at AFileName.
    static void verifyFile(const TMinisignPublicKey& AKey, const TMinisignSignature& ASignature,
                           const QString& AFileName);

private:
    struct THashState;

    TMinisignPublicKey FKey;
    TMinisignSignature FSignature;
    std::unique_ptr<THashState> FHash;
};

// The key id as minisign shows it (16 hexadecimal digits).
QString keyIdText(const QByteArray& AKeyId);
