/*
 * Tests certificate lookup across an NSS database and a SoftHSM token registered in it, covering
 * PIN prompts and databases protected by a primary password. A fixture built once per suite runs
 * softhsm2-util, openssl, certutil, modutil and pk12util in a temporary folder and points
 * SOFTHSM2_CONF at its own configuration. Tests are skipped when SOFTHSM2_MODULE does not name an
 * existing file. A scripted prompt answers PIN requests from a fixed list and records each
 * request, so tests can count requests and read their warnings. Teardown logs out every token so
 * that no login carries into the next test.
 */
#include "server.classes.Signer.h"

#include "Exception.h"
#include "NssHeaders.h"
#include "QStringPrinter.h"
#include "TestFiles.h"
#include "TokenLogin.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

const char* const CTokenLabel = "Token Norvasign";
const char* const CUserPin = "4321";
// Prefix of every certificate lookup failure. The specific text follows it.
const QString CLookupFailure = QStringLiteral("[Certificado] Erro ao Obter o Certificado!\r");

// The empty dn section is enough because subjects come from -subj. The leaf extension makes each
// certificate a non-CA with signing and key-encipherment usages.
const char* const CConfig = R"([ req ]
distinguished_name = dn
[ dn ]
[ leaf ]
basicConstraints = CA:FALSE
keyUsage = digitalSignature, nonRepudiation, keyEncipherment
)";

// Throws on an open failure or a short write, so the fixture stops instead of building on a
// partial file.
void writeText(const QString& APath, const QByteArray& AText) {
    QFile file(APath);
    if (!file.open(QIODevice::WriteOnly) || file.write(AText) != AText.size()) {
        throw std::runtime_error("cannot write " + APath.toStdString());
    }
}

// A SoftHSM token with two certificates and their key, registered in an NSS
// database that holds two certificates of its own (same key), and a module whose
// library does not exist registered before the token's.
class TTokenFixture final {
public:
    // The configuration and SOFTHSM2_CONF are set before any tool or NSS loads the module. The
    // token is initialised before modutil registers SoftHSM in the database.
    explicit TTokenFixture(const QString& AModule) {
        if (!FDir.isValid()) {
            throw std::runtime_error("no temporary folder");
        }
        QDir(FDir.path()).mkpath(QStringLiteral("tokens"));
        QDir(FDir.path()).mkpath(QStringLiteral("db"));
        writeText(FDir.filePath(QStringLiteral("softhsm2.conf")),
                  "directories.tokendir = " + FDir.filePath(QStringLiteral("tokens")).toUtf8() +
                      "\nobjectstore.backend = file\nlog.level = ERROR\n");
        // Read by the module when NSS loads it, in this process and in the tools.
        qputenv("SOFTHSM2_CONF", FDir.filePath(QStringLiteral("softhsm2.conf")).toUtf8());
        writeText(FDir.filePath(QStringLiteral("cert.cnf")), CConfig);

        run("softhsm2-util", {"--init-token", "--free", "--label", CTokenLabel, "--so-pin",
                              "12345678", "--pin", CUserPin});
        run("openssl", {"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out",
                        "key.pem"});
        const QString db = QStringLiteral("sql:") + folder();
        run("certutil", {"-N", "-d", db, "--empty-password"});
        // Appends an entry for a library that does not exist to the pkcs11.txt created by certutil
        // -N. It therefore comes before SoftHSM, which modutil adds next.
        writeText(FDir.filePath(QStringLiteral("db/pkcs11.txt")),
                  readBytes(FDir.filePath(QStringLiteral("db/pkcs11.txt"))) + "library=" +
                      FDir.filePath(QStringLiteral("absent.so")).toUtf8() + "\nname=Ausente\n\n");
        run("modutil", {"-force", "-dbdir", db, "-add", "SoftHSM", "-libfile", AModule});

        // All four certificates use the one key.pem. Serial 5A5A is on both the database and the
        // token, which lets a test see which one a lookup returns.
        importCertificate("banco", "/C=BR/CN=EMPRESA BANCO LTDA:11222333000144", "0B01", {});
        importCertificate("gemeabanco", "/CN=GEMEA BANCO", "5A5A", {});
        importCertificate("token", "/C=BR/O=ICP-Brasil/CN=EMPRESA TOKEN LTDA:98765432000155",
                          "7A11", CTokenLabel);
        importCertificate("gemeatoken", "/CN=GEMEA TOKEN", "5A5A", CTokenLabel);
    }

    QString folder() const { return FDir.filePath(QStringLiteral("db")); }
    QString certificatePem(const QString& AName) const { return FDir.filePath(AName + ".pem"); }

private:
    // Runs in the temporary folder so relative names such as key.pem resolve there. Any failure
    // throws with the command line and the tool's stderr.
    void run(const QString& AProgram, const QStringList& AArguments) const {
        QProcess process;
        process.setWorkingDirectory(FDir.path());
        process.start(AProgram, AArguments);
        if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
            process.exitCode() != 0) {
            throw std::runtime_error((AProgram + QLatin1Char(' ') +
                                      AArguments.join(QLatin1Char(' ')) +
                                      QStringLiteral(" failed: ") +
                                      QString::fromLocal8Bit(process.readAllStandardError()))
                                         .toStdString());
        }
    }

    // A certificate of the key with that subject and serial, with the key, into
    // the database or, with a token label, onto the token.
    void importCertificate(const QString& AName, const QString& ASubject, const QString& ASerial,
                           const QString& AToken) const {
        // A self-signed certificate with the given subject and the serial read as hex, with the
        // leaf extension.
        run("openssl", {"req", "-new", "-x509", "-key", "key.pem", "-subj", ASubject, "-utf8",
                        "-set_serial", "0x" + ASerial, "-days", "3650", "-config", "cert.cnf",
                        "-extensions", "leaf", "-out", AName + ".pem"});
        run("openssl", {"pkcs12", "-export", "-inkey", "key.pem", "-in", AName + ".pem", "-name",
                        AName, "-passout", "pass:", "-out", AName + ".p12"});
        // Without a token label the import goes into the database with an empty key password. With
        // a label, -h targets the token and the user PIN logs in to it.
        QStringList arguments = {"-i", AName + ".p12", "-d", "sql:" + folder(), "-W", ""};
        arguments +=
            AToken.isEmpty() ? QStringList{"-K", ""} : QStringList{"-h", AToken, "-K", CUserPin};
        run("pk12util", arguments);
    }

    QTemporaryDir FDir;
};

class TokenStoreTest : public ::testing::Test {
protected:
    // Builds the fixture only when the module exists. Otherwise FFixture stays null and SetUp
    // skips every test.
    static void SetUpTestSuite() {
        const QString module = qEnvironmentVariable("SOFTHSM2_MODULE");
        if (!module.isEmpty() && QFile::exists(module)) {
            FFixture = std::make_unique<TTokenFixture>(module);
        }
    }
    static void TearDownTestSuite() { FFixture.reset(); }

    void SetUp() override {
        if (!FFixture) {
            GTEST_SKIP() << "SoftHSM 2 is not installed (Debian package softhsm2)";
        }
    }

    // A token logged in by an earlier test would answer without a PIN.
    void TearDown() override { TTokenLogin::logOutAll(); }

    // Returns the lookup's Exception message, or "no error" when a certificate is found. The
    // default null login gives the lookup no prompt.
    static QString lookupError(const QString& ASerial,
                               std::shared_ptr<TTokenLogin> ALogin = nullptr) {
        try {
            TDigitalCertificate(FFixture->folder(), std::move(ALogin))
                .getCertificateBySerial(ASerial);
        } catch (const Exception& AError) {
            return AError.message();
        }
        return QStringLiteral("no error");
    }

    static std::unique_ptr<TTokenFixture> FFixture;
};

std::unique_ptr<TTokenFixture> TokenStoreTest::FFixture;

// Answers PIN requests from a list given in advance, after an optional pause,
// and keeps what it was asked.
class TScriptedPrompt final : public IPinPrompt {
public:
    explicit TScriptedPrompt(std::vector<std::optional<QString>> AAnswers,
                             std::chrono::milliseconds APause = {})
        : FAnswers(std::move(AAnswers))
        , FPause(APause) {}

    // Sleeps before taking the lock, so concurrent callers overlap during the pause. The n-th
    // request gets the n-th answer, and any request past the list gets nullopt.
    std::optional<QString> askPin(const TPinRequest& ARequest) override {
        std::this_thread::sleep_for(FPause);
        const std::lock_guard lock(FLock);
        FAsked.push_back(ARequest);
        if (FAsked.size() > FAnswers.size())
            return std::nullopt;
        return FAnswers[FAsked.size() - 1];
    }
    // Copies under the lock, so the caller gets a consistent list even while other threads still
    // ask.
    std::vector<TPinRequest> asked() {
        const std::lock_guard lock(FLock);
        return FAsked;
    }

private:
    std::vector<std::optional<QString>> FAnswers;
    std::chrono::milliseconds FPause;
    std::mutex FLock;
    std::vector<TPinRequest> FAsked;
};

// Simple names of the subjects, in the order the listing gave them.
QStringList names(const std::vector<TCertPtr>& ACertificates) {
    QStringList result;
    for (const TCertPtr& cert : ACertificates) {
        result.append(TCertificate::simpleName(&cert->subject));
    }
    return result;
}

} // namespace

// The database's certificates come first, then the token's public ones, which
// need no PIN to be listed; the module that cannot be loaded is left out, and
// every listing reads the tokens afresh.
TEST_F(TokenStoreTest, ListsTheDatabaseThenTheTokens) {
    // Both passes must give the same four names in one process. The module whose library is
    // missing adds nothing and does not fail the listing.
    for (int pass = 0; pass < 2; ++pass) {
        const QStringList listed = names(TNssStore::open(FFixture->folder())->certificates());
        // The token keeps its own order.
        ASSERT_EQ(listed.size(), 4) << listed.join(QLatin1Char(',')).toStdString();
        EXPECT_EQ(listed.mid(0, 2),
                  QStringList({"EMPRESA BANCO LTDA:11222333000144", "GEMEA BANCO"}));
        EXPECT_TRUE(listed.mid(2).contains(QStringLiteral("EMPRESA TOKEN LTDA:98765432000155")));
        EXPECT_TRUE(listed.mid(2).contains(QStringLiteral("GEMEA TOKEN")));
    }
    const QStringList list = TDigitalCertificate(FFixture->folder()).getListSerialNumber();
    const QString name = QStringLiteral("EMPRESA TOKEN LTDA:98765432000155");
    EXPECT_TRUE(std::any_of(list.begin(), list.end(), [&name](const QString& AEntry) {
        // Self-signed, so the token's entry names its own subject as issuer, after serial 7A11.
        return AEntry.startsWith(name + QStringLiteral("=serial=7A11|validate=")) &&
               AEntry.endsWith(QStringLiteral("|issuer=") + name);
    })) << list.join(QLatin1Char(';')).toStdString();
}

// Without a prompt the token's key stays closed, and the text says how to get
// one. Once the token is logged in, its certificate is found with its key and
// signs; a serial held by the database and by the token finds the database's
// certificate.
TEST_F(TokenStoreTest, UsesTheTokenKeyOnceLoggedIn) {
    EXPECT_EQ(lookupError(QStringLiteral("7A11")),
              CLookupFailure + QStringLiteral("O token \"Token Norvasign\" pede o PIN, e o "
                                              "Norvasign está sem janela para perguntá-lo. "
                                              "Execute o Norvasign com a janela (numa sessão "
                                              "gráfica) para informar o PIN."));

    // Logs in directly through NSS with the user PIN, bypassing TTokenLogin and any prompt.
    const std::unique_ptr<PK11SlotInfo, decltype(&PK11_FreeSlot)> slot(
        PK11_FindSlotByName(CTokenLabel), &PK11_FreeSlot);
    ASSERT_TRUE(slot);
    ASSERT_EQ(PK11_CheckUserPassword(slot.get(), CUserPin), SECSuccess);

    const TDigitalCertificate store(FFixture->folder());
    // "5a5a" matches serial 5A5A on both the database and the token, and the database's
    // certificate is the one returned.
    EXPECT_EQ(store.getCertificateBySerial(QStringLiteral("5a5a"))->subjectName(),
              QStringLiteral("GEMEA BANCO"));
    const auto certificate = store.getCertificateBySerial(QStringLiteral("7a11"));
    EXPECT_EQ(certificate->subjectName(), QStringLiteral("EMPRESA TOKEN LTDA:98765432000155"));
    ASSERT_NE(certificate->privateKey(), nullptr);
    // The key found for the token's certificate lives on the token's own slot.
    EXPECT_EQ(certificate->privateKey()->pkcs11Slot, slot.get());

    QString output;
    QString result;
    TSignerNFSEDocument().Sign(QString::fromUtf8(readBytes(sourcePath(
                                   QStringLiteral("norvasign/tests/data/nfse-lote-um-rps.xml")))),
                               *certificate, output, result);
    EXPECT_EQ(result, QStringLiteral("OK"));
    EXPECT_TRUE(output.contains(QStringLiteral("<X509Certificate>") +
                                QString::fromLatin1(certificate->der().toBase64()) +
                                QStringLiteral("</X509Certificate>")));
}

// asked is how many requests the prompt must see. lastWarned says whether the final request
// carries a warning.
struct TPinCase {
    const char* name;
    std::vector<std::optional<QString>> answers;
    QString failure; // empty: the key is found
    int asked;
    bool lastWarned;
};

// The token's fixture is built once per process, so the cases are a table looped over.
const TPinCase CPinCases[] = {
    {"right_pin", {QString::fromLatin1(CUserPin)}, {}, 1, false},
    // SoftHSM reports a low count of tries once a PIN was wrong.
    {"wrong_then_right", {QStringLiteral("0000"), QString::fromLatin1(CUserPin)}, {}, 2, true},
    {"cancelled_or_timed_out",
     {std::nullopt},
     QStringLiteral("O PIN do token \"Token Norvasign\" não foi informado."),
     1,
     false},
    // The third attempt comes with a warning, and there is no fourth.
    {"three_wrong",
     {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QString::fromLatin1(CUserPin)},
     QStringLiteral("PIN incorreto para o token \"Token Norvasign\"."),
     3,
     true}};

TEST_F(TokenStoreTest, AsksThePromptForThePin) {
    for (const TPinCase& row : CPinCases) {
        SCOPED_TRACE(row.name);
        // Each row starts with the token logged out, so its prompt is always consulted.
        TTokenLogin::logOutAll();
        const auto prompt = std::make_shared<TScriptedPrompt>(row.answers);
        const QString error =
            lookupError(QStringLiteral("7A11"), std::make_shared<TTokenLogin>(prompt));
        EXPECT_EQ(error, row.failure.isEmpty() ? QStringLiteral("no error")
                                               : CLookupFailure + row.failure);
        const auto asked = prompt->asked();
        ASSERT_EQ(static_cast<int>(asked.size()), row.asked);
        EXPECT_EQ(asked.front().FTokenName, QString::fromLatin1(CTokenLabel));
        EXPECT_EQ(asked.front().FCertificateName,
                  QStringLiteral("EMPRESA TOKEN LTDA:98765432000155"));
        // The first request never carries a warning. Only later ones, after a wrong PIN, may.
        EXPECT_TRUE(asked.front().FWarning.isEmpty()) << asked.front().FWarning.toStdString();
        EXPECT_EQ(!asked.back().FWarning.isEmpty(), row.lastWarned);
    }
}

// Calls that need the same token at once ask once; the token then stays logged
// in until every token is logged out.
TEST_F(TokenStoreTest, ConcurrentCallsAskOnceAndTheTokenStaysLoggedIn) {
    // The pause keeps the first request in progress while the second thread looks up the same
    // token. Two answers are given, but only one request may be recorded.
    const auto prompt = std::make_shared<TScriptedPrompt>(
        std::vector<std::optional<QString>>{QString::fromLatin1(CUserPin),
                                            QString::fromLatin1(CUserPin)},
        std::chrono::milliseconds(300));
    const auto login = std::make_shared<TTokenLogin>(prompt);
    std::vector<QString> errors(2);
    std::vector<std::thread> threads;
    for (QString& error : errors)
        threads.emplace_back([&error, &login] { error = lookupError("7A11", login); });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(errors, std::vector<QString>(2, QStringLiteral("no error")));
    EXPECT_EQ(prompt->asked().size(), 1u);

    // A later lookup finds the token still logged in and asks nothing. After logOutAll the next
    // lookup asks again and takes the second answer.
    EXPECT_EQ(lookupError(QStringLiteral("7A11"), login), QStringLiteral("no error"));
    EXPECT_EQ(prompt->asked().size(), 1u);
    TTokenLogin::logOutAll();
    EXPECT_EQ(lookupError(QStringLiteral("7A11"), login), QStringLiteral("no error"));
    EXPECT_EQ(prompt->asked().size(), 2u);
}

// A database protected by a primary password asks for it as a token asks for its
// PIN, naming the database's token; without a prompt the text says how to get one.
TEST(PasswordDatabaseTest, AsksForThePrimaryPassword) {
    const QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto run = [&dir](const QString& AProgram, const QStringList& AArguments) {
        QProcess process;
        process.setWorkingDirectory(dir.path());
        process.start(AProgram, AArguments);
        return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit &&
               process.exitCode() == 0;
    };
    writeText(dir.filePath(QStringLiteral("senha.txt")), "senha secreta\n");
    writeText(dir.filePath(QStringLiteral("cert.cnf")), CConfig);
    const QString db = QStringLiteral("sql:") + dir.path();
    // certutil reads the database password from senha.txt, so the new database is locked by it.
    ASSERT_TRUE(run("certutil", {"-N", "-d", db, "-f", "senha.txt"}));
    ASSERT_TRUE(
        run("openssl", {"req",         "-new",        "-x509",   "-newkey", "rsa:2048",
                        "-nodes",      "-keyout",     "key.pem", "-subj",   "/CN=EMPRESA SENHA",
                        "-set_serial", "0x6B6B",      "-days",   "3650",    "-config",
                        "cert.cnf",    "-extensions", "leaf",    "-out",    "cert.pem"}));
    ASSERT_TRUE(run("openssl", {"pkcs12", "-export", "-inkey", "key.pem", "-in", "cert.pem",
                                "-name", "senha", "-passout", "pass:", "-out", "cert.p12"}));
    // -k passes the same password so that pk12util can import into the locked database.
    ASSERT_TRUE(run("pk12util", {"-i", "cert.p12", "-d", db, "-W", "", "-k", "senha.txt"}));

    QString headless;
    try {
        TDigitalCertificate(dir.path()).getCertificateBySerial(QStringLiteral("6B6B"));
    } catch (const Exception& AError) {
        headless = AError.message();
    }
    // With no prompt, the failure text names a token whose name begins with the text checked here,
    // and says how to get a prompt.
    EXPECT_TRUE(headless.startsWith(CLookupFailure + QStringLiteral("O token \"Norvasign")))
        << headless.toStdString();
    EXPECT_TRUE(headless.contains(QStringLiteral("Execute o Norvasign com a janela")));

    // The first answer is wrong and the second right, so exactly two requests are expected and a
    // key is found.
    const auto prompt = std::make_shared<TScriptedPrompt>(std::vector<std::optional<QString>>{
        QStringLiteral("errada"), QStringLiteral("senha secreta")});
    const auto certificate = TDigitalCertificate(dir.path(), std::make_shared<TTokenLogin>(prompt))
                                 .getCertificateBySerial(QStringLiteral("6B6B"));
    EXPECT_NE(certificate->privateKey(), nullptr);
    const auto asked = prompt->asked();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_TRUE(asked.front().FTokenName.startsWith(QStringLiteral("Norvasign")));
    EXPECT_EQ(asked.front().FCertificateName, QStringLiteral("EMPRESA SENHA"));
    // Logs the database out, since this test has no teardown of its own.
    TTokenLogin::logOutAll();
}
