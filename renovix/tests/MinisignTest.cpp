/*
 * Checks the minisign verifier against signatures made by the minisign tool itself: the prehashed
 * and legacy kinds, a changed byte, a key of another id, a changed trusted comment, malformed keys
 * and signatures, and an empty file. Each test writes a file into the fixture's temporary folder
 * and signs it with a key pair made when the fixture is built. It then parses the key and the
 * signature and feeds the verifier, the way a download would.
 */
#include "Minisign.h"
#include "RenovixTestSupport.h"
#include "TestFiles.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A file of a few blocks, a key pair and a second key, all made by the minisign tool.
class MinisignTest : public ::testing::Test {
protected:
    QString path(const QString& AName) const { return FDir.filePath(AName); }

    // Gives the same 300000 bytes at each call, each value below 251, so a file written from one
    // call matches the content passed to the verifier from another.
    QByteArray content() const {
        QByteArray bytes;
        for (int i = 0; i < 300000; ++i) {
            bytes.append(static_cast<char>((i * 31 + i / 7) % 251));
        }
        return bytes;
    }

    // A verifier fed with ABytes in uneven blocks, as a download feeds it.
    void verifyStreaming(const QByteArray& ABytes, const QString& AFile) const {
        TMinisignVerifier verifier(TMinisignPublicKey::parse(FKey.publicKeyLine()),
                                   TMinisignSignature::parse(readBytes(AFile + ".minisig")));
        // With 300000 bytes this makes 18 full blocks of 16381 and a last block of 5142, so no
        // block ends at a round offset. For an empty ABytes no update runs and only finish is
        // called.
        for (qsizetype at = 0; at < ABytes.size(); at += 16381) {
            const QByteArray block = ABytes.mid(at, 16381);
            verifier.update(block.constData(), static_cast<std::size_t>(block.size()));
        }
        // A mismatch surfaces as TSignatureError from this call at the latest; the constructor
        // already throws for a key of another id.
        verifier.finish(AFile);
    }

    QTemporaryDir FDir;
    // Both keys are declared after FDir, so FDir.path() is valid when they are made; they share
    // that folder under different names.
    TMinisignKey FKey{FDir.path()};
    TMinisignKey FOtherKey{FDir.path(), QStringLiteral("outra")};
};

TEST_F(MinisignTest, PrehashedAndLegacySignaturesOfTheToolVerify) {
    for (const bool legacy : {false, true}) {
        const QString file = path(legacy ? "legado.exe" : "instalador.exe");
        writeBytes(file, content());
        FKey.sign(file, legacy);
        // Legacy signatures are exactly the ones that are not prehashed.
        EXPECT_EQ(TMinisignSignature::parse(readBytes(file + ".minisig")).prehashed(), !legacy);
        EXPECT_NO_THROW(verifyStreaming(content(), file)) << legacy;
        // Here the key is parsed from the whole public key file, comment line included, not from
        // its key line alone.
        EXPECT_NO_THROW(TMinisignVerifier::verifyFile(
            TMinisignPublicKey::parse(readBytes(FKey.publicKeyFile())),
            TMinisignSignature::parse(readBytes(file + ".minisig")), file))
            << legacy;
    }
}

TEST_F(MinisignTest, OneChangedByteFailsBothKinds) {
    for (const bool legacy : {false, true}) {
        const QString file = path(QStringLiteral("instalador.exe"));
        writeBytes(file, content());
        FKey.sign(file, legacy);
        QByteArray changed = content();
        // Byte 123456 lies in the block that starts at 114667 (123456 / 16381 is 7, counting from
        // 0), so the flipped bit arrives in the middle of the stream.
        changed[123456] = static_cast<char>(changed[123456] ^ 1);
        writeBytes(file, changed);
        try {
            verifyStreaming(changed, file);
            ADD_FAILURE() << "a changed file verified; legacy " << legacy;
        } catch (const TSignatureError& error) {
            EXPECT_EQ(error.message(), QStringLiteral("o arquivo não confere com a assinatura"));
        }
    }
}

TEST_F(MinisignTest, SignatureOfAnotherKeyIsRefusedWithBothKeyIds) {
    const QString file = path(QStringLiteral("instalador.exe"));
    writeBytes(file, content());
    // The signature carries the other key's id, so the verifier's constructor refuses it before
    // any byte is read.
    FOtherKey.sign(file);
    const TMinisignPublicKey key = TMinisignPublicKey::parse(FKey.publicKeyLine());
    const TMinisignSignature signature = TMinisignSignature::parse(readBytes(file + ".minisig"));
    try {
        TMinisignVerifier verifier(key, signature);
        ADD_FAILURE() << "a signature of another key was accepted";
    } catch (const TSignatureError& error) {
        // The ids as minisign writes them in the public key's comment.
        const QString otherId = QString::fromLatin1(
            readBytes(FOtherKey.publicKeyFile()).split('\n')[0].split(' ').last());
        EXPECT_TRUE(error.message().contains(otherId)) << error.what();
        EXPECT_TRUE(error.message().contains(keyIdText(key.keyId()))) << error.what();
    }
}

TEST_F(MinisignTest, ChangedTrustedCommentIsRefused) {
    const QString file = path(QStringLiteral("instalador.exe"));
    writeBytes(file, content());
    FKey.sign(file);
    QList<QByteArray> lines = readBytes(file + ".minisig").split('\n');
    lines[2] = "trusted comment: timestamp:1\tfile:outro.exe\thashed";
    EXPECT_THROW(TMinisignVerifier(TMinisignPublicKey::parse(FKey.publicKeyLine()),
                                   TMinisignSignature::parse(lines.join('\n'))),
                 TSignatureError);
}

TEST_F(MinisignTest, MalformedKeysAndSignaturesAreRefused) {
    const QString file = path(QStringLiteral("instalador.exe"));
    writeBytes(file, content());
    FKey.sign(file);
    const QByteArray good = readBytes(file + ".minisig");
    const QList<QByteArray> lines = good.split('\n');

    for (const QString& key : {QString(), QStringLiteral("RWQ"), QStringLiteral("não é base64"),
                               FKey.publicKeyLine().left(40)}) {
        EXPECT_THROW(TMinisignPublicKey::parse(key), TSignatureError) << key.toStdString();
    }
    // Keeps the decoded signature but replaces its first two bytes, where the algorithm is
    // written, with an unknown pair.
    const QByteArray otherAlgorithm = "Xx" + QByteArray::fromBase64(lines[1]).mid(2);
    // The cases are an empty text, only the first two lines, a broken comment header, a cut
    // signature line and an unknown algorithm.
    for (const QByteArray& signature :
         {QByteArray(), lines.mid(0, 2).join('\n'), QByteArray(good).replace("untrusted", "sem"),
          QByteArray(good).replace(lines[1], lines[1].left(20)),
          QByteArray(good).replace(lines[1], otherAlgorithm.toBase64())}) {
        EXPECT_THROW(TMinisignSignature::parse(signature), TSignatureError)
            << signature.toStdString();
    }
    // Line breaks of Windows editors are no fault.
    EXPECT_NO_THROW(TMinisignSignature::parse(QByteArray(good).replace("\n", "\r\n")));
}

TEST_F(MinisignTest, EmptyFileSignaturesVerify) {
    for (const bool legacy : {false, true}) {
        const QString file = path(QStringLiteral("vazio.exe"));
        writeBytes(file, QByteArray());
        // Signing the same name again overwrites the .minisig of the previous round.
        FKey.sign(file, legacy);
        EXPECT_NO_THROW(verifyStreaming(QByteArray(), file)) << legacy;
    }
}

} // namespace
