/*
 * Parses minisign public keys and .minisig files, then checks a file against them with libsodium's
 * Ed25519 verification. Each parser base64-decodes its blobs, rejects wrong lengths, and splits
 * off the two-byte algorithm tag and the 8-byte key id. The verifier's constructor checks that the
 * key ids match and that the global signature covers the signature plus the trusted comment. For a
 * prehashed signature it also opens a BLAKE2b-512 context, which update() feeds and finish()
 * finalises and verifies. For a legacy signature update() does nothing and finish() maps the named
 * file and verifies its bytes directly.
 */
#include "Minisign.h"

#include "FileDescriptor.h"
#include "SystemError.h"

#include <QFile>
#include <QList>

#include <openssl/evp.h>
#include <sodium.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace {

// Decoded blobs are laid out as 2 tag bytes, 8 key-id bytes, then the key or signature: a public
// key decodes to 2 + 8 + 32 = 42 bytes and a signature line to 2 + 8 + 64 = 74 bytes.
constexpr qsizetype cKeyIdSize = 8;
constexpr qsizetype cAlgorithmSize = 2;

// sodium_init returns 0 on first success, 1 if already initialised and -1 on failure, so only a
// negative result is an error, and calling it once per verifier is harmless.
void initialiseSodium() {
    if (sodium_init() < 0) {
        throw TSignatureError(QStringLiteral("a biblioteca de criptografia não pôde ser iniciada"));
    }
}

// A decoding error yields an empty array rather than an exception; every caller then rejects it
// through its length check, so bad base64 and a wrong length end in the same TSignatureError.
QByteArray decodeBase64(const QByteArray& AText) {
    const auto decoded =
        QByteArray::fromBase64Encoding(AText.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    return decoded ? *decoded : QByteArray();
}

// libsodium takes no lengths for the signature and key, reading crypto_sign_BYTES and
// crypto_sign_PUBLICKEYBYTES from the pointers; the parsers' exact size checks are what make these
// reads stay in bounds.
bool verifyEd25519(const QByteArray& ASignature, const unsigned char* AMessage, std::size_t ASize,
                   const QByteArray& AKey) {
    return crypto_sign_verify_detached(
               reinterpret_cast<const unsigned char*>(ASignature.constData()), AMessage, ASize,
               reinterpret_cast<const unsigned char*>(AKey.constData())) == 0;
}

// The whole file, mapped for the legacy check.
class TMappedFile final {
public:
    // The descriptor closes when the constructor returns, while the mapping stays valid until
    // munmap. If open fails, fstat is skipped by the short-circuit, so errno still describes the
    // open.
    explicit TMappedFile(const QString& AFileName) {
        const QByteArray path = QFile::encodeName(AFileName);
        const TFileDescriptor file(::open(path.constData(), O_RDONLY | O_CLOEXEC));
        struct stat info {};
        if (!file.valid() || ::fstat(file.fd(), &info) != 0) {
            throw TSystemError(errno, AFileName);
        }
        FSize = static_cast<std::size_t>(info.st_size);
        // mmap rejects a length of zero, so an empty file stays unmapped; data() then gives a
        // pointer to a static byte, and verification gets a non-null pointer with size 0.
        if (FSize == 0) {
            return;
        }
        FData = ::mmap(nullptr, FSize, PROT_READ, MAP_PRIVATE, file.fd(), 0);
        if (FData == MAP_FAILED) {
            FData = nullptr;
            throw TSystemError(errno, AFileName);
        }
    }
    ~TMappedFile() {
        if (FData != nullptr) {
            ::munmap(FData, FSize);
        }
    }
    TMappedFile(const TMappedFile&) = delete;
    TMappedFile& operator=(const TMappedFile&) = delete;

    // Never returns null, even for an empty file, because the message pointer is handed straight
    // to libsodium.
    const unsigned char* data() const {
        static const unsigned char empty = 0;
        return FData != nullptr ? static_cast<const unsigned char*>(FData) : &empty;
    }
    std::size_t size() const { return FSize; }

private:
    void* FData = nullptr;
    std::size_t FSize = 0;
};

} // namespace

// The bytes are reversed before hex encoding, so the id bytes 01 02 03 04 05 06 07 08 show as
// "0807060504030201".
QString keyIdText(const QByteArray& AKeyId) {
    // minisign shows the id as a little-endian number.
    QByteArray reversed(AKeyId);
    std::reverse(reversed.begin(), reversed.end());
    return QString::fromLatin1(reversed.toHex().toUpper());
}

// Keeping the last non-blank line lets both a bare base64 line and a whole .pub file parse. Blank
// text leaves line empty, which decodes to nothing and fails the size check.
TMinisignPublicKey TMinisignPublicKey::parse(const QString& AText) {
    // The key is the last line that is not blank (the file's first is a comment).
    QByteArray line;
    for (const QString& text : AText.split(QLatin1Char('\n'))) {
        if (!text.trimmed().isEmpty()) {
            line = text.trimmed().toLatin1();
        }
    }
    const QByteArray bytes = decodeBase64(line);
    if (bytes.size() != cAlgorithmSize + cKeyIdSize + crypto_sign_PUBLICKEYBYTES ||
        !bytes.startsWith("Ed")) {
        throw TSignatureError(QStringLiteral("a chave pública não é uma chave do minisign"));
    }
    TMinisignPublicKey key;
    key.FKeyId = bytes.mid(cAlgorithmSize, cKeyIdSize);
    key.FKey = bytes.mid(cAlgorithmSize + cKeyIdSize);
    return key;
}

TMinisignSignature TMinisignSignature::parse(const QByteArray& AFileText) {
    // The expected lines are an untrusted comment, the base64 signature, a trusted comment and the
    // base64 global signature. Carriage returns are chopped so CRLF files parse too, and lines
    // after the fourth are ignored.
    QList<QByteArray> lines = AFileText.split('\n');
    for (QByteArray& line : lines) {
        if (line.endsWith('\r')) {
            line.chop(1);
        }
    }
    static const QByteArray untrusted = "untrusted comment:";
    static const QByteArray trusted = "trusted comment: ";
    const auto malformed = [] {
        return TSignatureError(QStringLiteral("o arquivo de assinatura não é do minisign"));
    };
    if (lines.size() < 4 || !lines[0].startsWith(untrusted) || !lines[2].startsWith(trusted)) {
        throw malformed();
    }
    const QByteArray first = decodeBase64(lines[1]);
    const QByteArray global = decodeBase64(lines[3]);
    if (first.size() != cAlgorithmSize + cKeyIdSize + crypto_sign_BYTES ||
        global.size() != crypto_sign_BYTES) {
        throw malformed();
    }
    TMinisignSignature signature;
    const QByteArray algorithm = first.left(cAlgorithmSize);
    // The tag picks the mode: "ED" means the signature covers the BLAKE2b-512 digest, "Ed" means
    // it covers the file itself, and anything else is rejected.
    if (algorithm == "ED") {
        signature.FPrehashed = true;
    } else if (algorithm != "Ed") {
        throw TSignatureError(QStringLiteral("algoritmo de assinatura desconhecido"));
    }
    signature.FKeyId = first.mid(cAlgorithmSize, cKeyIdSize);
    signature.FSignature = first.mid(cAlgorithmSize + cKeyIdSize);
    // Only the "trusted comment: " prefix is cut, and the rest is kept byte for byte, because the
    // global signature is checked over exactly these bytes.
    signature.FTrustedComment = lines[2].mid(trusted.size());
    signature.FGlobalSignature = global;
    return signature;
}

// BLAKE2b-512 of the file, the prehash of minisign. OpenSSL's runs about three times
// as fast as libsodium's here, which keeps the check off a fast download's path.
struct TMinisignVerifier::THashState final {
    THashState()
        : FContext(EVP_MD_CTX_new()) {
        // EVP_MD_CTX_free accepts null, and the context must be freed here because the destructor
        // does not run when a constructor throws.
        if (FContext == nullptr || EVP_DigestInit_ex(FContext, EVP_blake2b512(), nullptr) != 1) {
            EVP_MD_CTX_free(FContext);
            throw TSignatureError(QStringLiteral("o resumo BLAKE2b não pôde ser iniciado"));
        }
    }
    ~THashState() { EVP_MD_CTX_free(FContext); }
    THashState(const THashState&) = delete;
    THashState& operator=(const THashState&) = delete;

    EVP_MD_CTX* FContext;
};

// sodium is initialised first because both checks below use libsodium. A key-id mismatch is
// reported with both ids, and the trusted comment is verified before any file byte is read, so a
// tampered comment fails at construction.
TMinisignVerifier::TMinisignVerifier(TMinisignPublicKey AKey, TMinisignSignature ASignature)
    : FKey(std::move(AKey))
    , FSignature(std::move(ASignature)) {
    initialiseSodium();
    if (FSignature.keyId() != FKey.keyId()) {
        throw TSignatureError(
            QStringLiteral("assinada com outra chave (%1; a chave configurada é %2)")
                .arg(keyIdText(FSignature.keyId()), keyIdText(FKey.keyId())));
    }
    // The global signature covers the bare 64 signature bytes, without tag or key id, followed by
    // the trusted comment text.
    const QByteArray signedComment = FSignature.signature() + FSignature.trustedComment();
    if (!verifyEd25519(FSignature.globalSignature(),
                       reinterpret_cast<const unsigned char*>(signedComment.constData()),
                       static_cast<std::size_t>(signedComment.size()), FKey.key())) {
        throw TSignatureError(
            QStringLiteral("o comentário confiável não confere com a assinatura"));
    }
    if (FSignature.prehashed()) {
        FHash = std::make_unique<THashState>();
    }
}

TMinisignVerifier::~TMinisignVerifier() = default;

// Without a hash state (legacy) the bytes are ignored, because finish() rereads the whole file
// from disk instead.
void TMinisignVerifier::update(const char* AData, std::size_t ASize) {
    if (FHash) {
        EVP_DigestUpdate(FHash->FContext, AData, ASize);
    }
}

void TMinisignVerifier::finish(const QString& AFileName) {
    bool valid = false;
    if (FHash) {
        // BLAKE2b-512 yields a 64-byte digest, which fits EVP_MAX_MD_SIZE. The Ed25519 check is
        // then made over the digest, with size set by the finalise call.
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        valid = EVP_DigestFinal_ex(FHash->FContext, digest, &size) == 1 &&
                verifyEd25519(FSignature.signature(), digest, size, FKey.key());
    } else {
        const TMappedFile file(AFileName);
        valid = verifyEd25519(FSignature.signature(), file.data(), file.size(), FKey.key());
    }
    if (!valid) {
        throw TSignatureError(QStringLiteral("o arquivo não confere com a assinatura"));
    }
}

// Only a prehashed signature needs the file streamed through update(). For a legacy one finish()
// maps the file itself, so reading it here would be wasted.
void TMinisignVerifier::verifyFile(const TMinisignPublicKey& AKey,
                                   const TMinisignSignature& ASignature, const QString& AFileName) {
    TMinisignVerifier verifier(AKey, ASignature);
    if (ASignature.prehashed()) {
        const QByteArray path = QFile::encodeName(AFileName);
        const TFileDescriptor file(::open(path.constData(), O_RDONLY | O_CLOEXEC));
        if (!file.valid()) {
            throw TSystemError(errno, AFileName);
        }
        std::vector<char> buffer(1024 * 1024);
        for (;;) {
            const ssize_t count = ::read(file.fd(), buffer.data(), buffer.size());
            // A read interrupted by a signal is retried rather than failed; any other error
            // carries errno and the file name.
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count < 0) {
                throw TSystemError(errno, AFileName);
            }
            if (count == 0) {
                break;
            }
            verifier.update(buffer.data(), static_cast<std::size_t>(count));
        }
    }
    verifier.finish(AFileName);
}
