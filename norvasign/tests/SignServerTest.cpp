/*
 * Runs the server container on a loopback port and calls its sign service through the remote
 * client. The suite points HOME at a temporary folder whose .pki/nssdb links to the fixture store,
 * so the service reads the fixture certificates as the user's own. Each test starts the container
 * on port 0 and stops it afterwards. Tests compare a remote listing with a direct call, sign
 * concurrently with two certificates, and check that failures come back as result texts.
 */
#include "NssFixture.h"
#include "ProgramPath.h"
#include "QStringPrinter.h"
#include "RemoteClient.h"
#include "TestFiles.h"
#include "server.service.SMSignService.h"
#include "unSC.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

namespace {

// The server container as the program builds it, serving the user's store (a
// fixture store linked where the user's database lives) over loopback, with its
// log in a temporary folder.
class SignServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        FHome = std::make_unique<QTemporaryDir>();
        QDir(FHome->path()).mkpath(QStringLiteral(".pki"));
        QFile::link(nssFixture().storeFolder(), FHome->filePath(QStringLiteral(".pki/nssdb")));
        // The HOME change applies to the whole process, so every test in the suite sees the linked
        // store.
        qputenv("HOME", FHome->path().toLocal8Bit());
    }
    static void TearDownTestSuite() { FHome.reset(); }

    void SetUp() override {
        // Port 0 lets the system choose a free port, and port() reads the one actually bound.
        FContainer.dsTCP.setPort(0);
        FContainer.dsSvr.Start();
    }
    void TearDown() override { FContainer.dsSvr.Stop(); }

    TRemoteClient client() { return TRemoteClient(QStringLiteral("127.0.0.1"), port()); }
    int port() const { return FContainer.dsTCP.boundPort(); }

    static QString document() {
        return QString::fromUtf8(
            readBytes(sourcePath(QStringLiteral("norvasign/tests/data/nfse-lote-um-rps.xml"))));
    }
    // The base64 body of a fixture certificate, as the signature embeds it.
    static QString certificateBase64(const QString& AKey) {
        // Removing the PEM markers and newlines leaves the single base64 line that the signed XML
        // embeds.
        QString pem = QString::fromLatin1(readBytes(nssFixture().certificatePem(AKey)));
        pem.remove(QStringLiteral("-----BEGIN CERTIFICATE-----"));
        pem.remove(QStringLiteral("-----END CERTIFICATE-----"));
        pem.remove(QLatin1Char('\n'));
        return pem;
    }

    QString logPath() const { return FDir.filePath(QStringLiteral("Norvasign.log")); }
    TLogger logger() const { return TLogger(logPath(), TProgramPath::filePath()); }

    static inline std::unique_ptr<QTemporaryDir> FHome;
    QTemporaryDir FDir;
    // Declared after FDir, so the log's folder exists when the container's logger is made.
    TSC FContainer{logger()};
};

TEST_F(SignServerTest, ListsTheUsersStoreOverTheWire) {
    // The remote answer must equal a direct call to the service on the same store.
    EXPECT_EQ(client().call(QStringLiteral("TSMSignService"), QStringLiteral("getListCertificate")),
              TSMSignService(nssFixture().storeFolder(), logger()).getListCertificate());
}

TEST_F(SignServerTest, ConcurrentSessionsSignWithTheirOwnCertificates) {
    const QStringList keys = {QStringLiteral("company"), QStringLiteral("lowercase"),
                              QStringLiteral("company"), QStringLiteral("lowercase")};
    std::vector<QString> results(keys.size() * 2);
    std::vector<std::thread> sessions;
    for (qsizetype i = 0; i < keys.size(); ++i) {
        sessions.emplace_back([&, i] {
            TRemoteClient session(QStringLiteral("127.0.0.1"), port());
            // A lower-case serial with blanks finds the certificate too.
            const QString serial = nssFixture().serial(keys[i]).toLower().prepend(QLatin1Char(' '));
            for (int call = 0; call < 2; ++call) {
                results[i * 2 + call] =
                    session.call(QStringLiteral("tsmsignservice"), QStringLiteral("SignDocument"),
                                 {document(), serial});
            }
        });
    }
    for (auto& session : sessions) {
        session.join();
    }
    for (std::size_t i = 0; i < results.size(); ++i) {
        const QString& signedText = results[i];
        ASSERT_TRUE(
            signedText.startsWith(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>")))
            << signedText.left(300).toStdString();
        EXPECT_TRUE(signedText.contains(QStringLiteral("<X509Certificate>") +
                                        certificateBase64(keys[i / 2]) +
                                        QStringLiteral("</X509Certificate>")));
    }
}

TEST_F(SignServerTest, FailureTextsComeBackAsResults) {
    TRemoteClient session = client();
    // No certificate has serial FFFF. The CR-joined error chain comes back as the call's result,
    // not as a remote error.
    EXPECT_EQ(session.call(QStringLiteral("TSMSignService"), QStringLiteral("SignDocument"),
                           {document(), QStringLiteral("FFFF")}),
              QStringLiteral("[SignerNFSEDocumentRemoteAdapter] Erro na Assinatura do Documento.\r"
                             "[Certificado] Erro ao Obter o Certificado!\r"
                             "Certificado Digital não encontrado!"));
}

// Sessions log to the container's log; a log that cannot be written leaves the
// method's text as it is rather than turning it into an error.
TEST_F(SignServerTest, ListingFailureIsAnEmptyTextWithOrWithoutALog) {
    QTemporaryDir home;
    QDir(home.path()).mkpath(QStringLiteral(".pki/nssdb"));
    // A cert9.db full of filler bytes makes the store unreadable, so the listing fails.
    writeBytes(home.filePath(QStringLiteral(".pki/nssdb/cert9.db")), QByteArray(4096, 'x'));
    const QByteArray userHome = qgetenv("HOME");
    qputenv("HOME", home.path().toLocal8Bit());
    // A TRemoteError is turned into its message, so either way the outcome is compared with an
    // empty text.
    const auto list = [this] {
        try {
            return client().call(QStringLiteral("TSMSignService"),
                                 QStringLiteral("getListCertificate"));
        } catch (const TRemoteError& error) {
            return error.message();
        }
    };

    EXPECT_EQ(list(), QString());
    const QByteArray logged = readBytes(logPath());
    EXPECT_TRUE(logged.contains("Erro ao obter a lista de certificados.")) << logged.toStdString();

    // With the log read-only, the listing still answers empty text, and the log keeps exactly its
    // earlier bytes.
    QFile::setPermissions(logPath(), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    EXPECT_EQ(list(), QString());
    EXPECT_EQ(readBytes(logPath()), logged);
    // HOME goes back to the suite's fixture home for the tests that follow.
    qputenv("HOME", userHome);
}

} // namespace
