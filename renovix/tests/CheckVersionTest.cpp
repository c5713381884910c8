/*
 * Tests TMoxUpdateChecker's version check against the fixture's local update service. Each test
 * writes the versions or settings files, sets the service's reply, builds a checker from setup()
 * with a TCheckerProbe attached, and calls loadConfig before checkVersion. Parameterised suites
 * cover how replies are trimmed and compared, HTTP error statuses, unreachable ports under a short
 * connect timeout, and HTTPS certificate checks. Other tests cover the form fields sent, the
 * installer name kept after a failed check, and the log line written while signature checking is
 * off.
 */
#include "CheckerFixture.h"
#include "TestFiles.h"
#include "TextEncoding.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>

namespace {

// Every check begins by logging this line: the service URL followed by the package name.
QString checkLine(const QString& AUrl) {
    return QStringLiteral("Tentando obter lista de arquivos de ") + AUrl +
           QStringLiteral(" pacote=Vendas");
}

// One reply case: the installed version (nullptr writes no versions file), the raw reply, the
// version expected after trimming, the expected comparison log line (nullptr when none is logged),
// and whether a newer version is expected.
struct TReplyCase {
    const char* FName;
    const char* FAppVersion; // nullptr: no versions file
    const char* FReply;
    const char* FLatest;
    const char* FComparison; // nullptr: no comparison line
    bool FNewer;
};

// Found by googletest through argument-dependent lookup, so failures print just the case name
// instead of the struct's raw bytes.
void PrintTo(const TReplyCase& ACase, std::ostream* AOut) {
    *AOut << ACase.FName;
}

class VersionReplyTest : public CheckerTest, public ::testing::WithParamInterface<TReplyCase> {};

TEST_P(VersionReplyTest, LogsTheVersionFoundAndHowItCompares) {
    const TReplyCase& reply = GetParam();
    // With no versions file, the NoInstalledVersion case expects the found-version line but no
    // comparison line, and no newer version.
    if (reply.FAppVersion != nullptr) {
        writeVersions(reply.FAppVersion);
    }
    FService.setVersionReply(reply.FReply);
    TMoxUpdateChecker checker(setup());
    TCheckerProbe probe(checker);
    checker.loadConfig(settingsPath());

    ASSERT_TRUE(checker.checkVersion()) << probe.FLog.join('\n').toStdString();
    const QString latest = QString::fromUtf8(reply.FLatest);
    QStringList expected{checkLine(FService.url(QStringLiteral("/checarVersao"))),
                         QStringLiteral("Última versão encontrada: ") + latest};
    if (reply.FComparison != nullptr) {
        expected.append(QString::fromUtf8(reply.FComparison));
    }
    EXPECT_EQ(probe.FLog, expected);
    EXPECT_EQ(checker.latestVersion(), latest);
    // The installer is named after the whole reply.
    EXPECT_EQ(checker.installerFileName(), QStringLiteral("Vendas-update-") + latest + ".exe");
    EXPECT_EQ(checker.isNewVersionAvailable(), reply.FNewer);
    // No installer file is written into the packages folder here, so none may be reported as
    // available.
    EXPECT_FALSE(checker.isInstallerAvailable());
}

const char* const cNewer = "Versão disponível é maior que a versão atual!";
const char* const cCurrent = "Versão atual já está atualizada!";

INSTANTIATE_TEST_SUITE_P(
    Replies, VersionReplyTest,
    ::testing::Values(
        TReplyCase{"NumbersNotTexts", "2.9.9.9", "2.10.0.0", "2.10.0.0", cNewer, true},
        TReplyCase{"MissingNumbersCountZero", "2.1.0.0", "2.1", "2.1", cCurrent, false},
        TReplyCase{"FourthNumberNewer", "2.1", "2.1.0.1", "2.1.0.1", cNewer, true},
        TReplyCase{"Equal", "2.1.0.7", "2.1.0.7", "2.1.0.7", cCurrent, false},
        TReplyCase{"BracketSuffixCompared", "2.1.0.6", "2.1.0.7 [beta]", "2.1.0.7 [beta]", cNewer,
                   true},
        TReplyCase{"BlankSuffixIgnored", "2.1.0.7", "2.1.0.7 beta", "2.1.0.7 beta", cCurrent,
                   false},
        TReplyCase{"BlanksAndLineBreakTrimmed", "2.1.0.7", " \t2.1.0.7\r\n", "2.1.0.7", cCurrent,
                   false},
        TReplyCase{"NoInstalledVersion", nullptr, "2.1.0.7", "2.1.0.7", nullptr, false}),
    [](const auto& AInfo) { return std::string(AInfo.param.FName); });

// The service takes the four fields only as quoted-printable text parts in their
// order, with a Content-Length, Accept "text/plain" and no Expect.
TEST_F(CheckerTest, SendsTheFourFieldsAsQuotedPrintablePartsInOrder) {
    // The description packs what quoted-printable must handle: an '=', non-ASCII letters, a run of
    // 100 'x' that forces a soft line break before 76 characters, and a trailing blank.
    const QString description = QStringLiteral("Filial Sul = loja ção ") +
                                QString(100, QLatin1Char('x')) + QStringLiteral(" fim com espaço ");
    // The versions file is written in Windows-1252. codFranquia=0=1 checks that only the first '='
    // splits key from value.
    writeBytes(folder() + QStringLiteral("/Vendas.versions.ini"),
               TTextEncoding::toWindows1252(QStringLiteral("[Vendas]\r\nappVersion=2.1.0.6\r\n"
                                                           "codFranquia=0=1\r\n"
                                                           "descrInstall=") +
                                            description + QStringLiteral("\r\n")));
    FService.setVersionReply("2.1.0.7");
    TMoxUpdateChecker checker(setup());
    TCheckerProbe probe(checker);
    checker.loadConfig(settingsPath());

    ASSERT_TRUE(checker.checkVersion()) << probe.FLog.join('\n').toStdString();
    const QJsonObject fields = FService.lastFields();
    EXPECT_EQ(fields.value("cod_franquia").toString(), QStringLiteral("0=1"));
    // The INI reader trims the value's blanks.
    EXPECT_EQ(fields.value("descr_instalacao").toString(), description.trimmed());
    // The package name Vendas is expected upper-cased in nome_app.
    EXPECT_EQ(fields.value("nome_app").toString(), QStringLiteral("VENDAS"));
    EXPECT_EQ(fields.value("versao_atual").toString(), QStringLiteral("2.1.0.6"));
}

TEST_F(CheckerTest, EmptyFieldsAreSentAsEmptyParts) {
    // An empty installed version must leave versao_atual and cod_franquia empty rather than
    // failing the check.
    writeVersions("");
    FService.setVersionReply("1.0");
    TMoxUpdateChecker checker(setup());
    TCheckerProbe probe(checker);
    checker.loadConfig(settingsPath());
    ASSERT_TRUE(checker.checkVersion()) << probe.FLog.join('\n').toStdString();
    EXPECT_EQ(FService.lastFields().value("versao_atual").toString(), QString());
    EXPECT_EQ(FService.lastFields().value("cod_franquia").toString(), QString());
}

class ErrorStatusTest : public CheckerTest, public ::testing::WithParamInterface<const char*> {};

// Any status but a success, also a redirect without a place to go.
TEST_P(ErrorStatusTest, LogsTheProtocolExceptionWithTheReply) {
    // The service picks its error from the path: section(' ', 1, 1) takes "503" from "HTTP/1.1 503
    // Service Unavailable", giving "/erro/503/checarVersao".
    const QString statusLine = QString::fromUtf8(GetParam());
    const QString url = FService.url(QStringLiteral("/erro/") + statusLine.section(' ', 1, 1) +
                                     QStringLiteral("/checarVersao"));
    writeSettings("urlListFiles=" + url.toUtf8() + "\r\n");
    TMoxUpdateChecker checker(setup());
    TCheckerProbe probe(checker);
    checker.loadConfig(settingsPath());

    EXPECT_FALSE(checker.checkVersion());
    // The expected log is the check line, the exception heading, the status line as the
    // THttpProtocolError message, then the reply body under its own heading.
    EXPECT_EQ(probe.FLog, QStringList({checkLine(url), QStringLiteral("Protocol Exception"),
                                       QStringLiteral("THttpProtocolError: ") + statusLine,
                                       QStringLiteral("Dados da resposta:"),
                                       QStringLiteral("Pacote desconhecido neste serviço")}));
    EXPECT_TRUE(checker.latestVersion().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Statuses, ErrorStatusTest,
                         ::testing::Values("HTTP/1.1 503 Service Unavailable",
                                           "HTTP/1.1 404 Not Found",
                                           "HTTP/1.1 300 Multiple Choices"));

// A successful check followed by a failed one: the availability flags must drop, but the installer
// name must stay the one from the earlier reply.
TEST_F(CheckerTest, FailedCheckAfterASuccessKeepsTheEarlierInstallerName) {
    writeVersions("2.1.0.6");
    FService.setVersionReply("2.1.0.7");
    TMoxUpdateChecker checker(setup());
    TCheckerProbe probe(checker);
    checker.loadConfig(settingsPath());
    ASSERT_TRUE(checker.checkVersion());
    QDir().mkpath(packagesDir());
    writeBytes(installerPath(QStringLiteral("2.1.0.7")), "MZ");
    ASSERT_TRUE(checker.isInstallerAvailable());

    // Removing the service's version file makes the second check fail.
    QFile::remove(FService.root() + QStringLiteral("/versao.txt"));
    EXPECT_FALSE(checker.checkVersion());
    EXPECT_FALSE(checker.isNewVersionAvailable());
    EXPECT_FALSE(checker.isInstallerAvailable());
    EXPECT_EQ(checker.installerFileName(), QStringLiteral("Vendas-update-2.1.0.7.exe"));
}

struct TUnreachableCase {
    const char* FName;
    bool FSilent; // a port that never answers, else one that refuses
    const char* FLine;
};

void PrintTo(const TUnreachableCase& ACase, std::ostream* AOut) {
    *AOut << ACase.FName;
}

class UnreachableServiceTest : public CheckerTest,
                               public ::testing::WithParamInterface<TUnreachableCase> {};

// Without a connect time-out the silent port would hold the check for minutes.
TEST_P(UnreachableServiceTest, FailsWithTheTypeAndOurText) {
    // Both ports are opened for every case, though only the one chosen by FSilent is used.
    const TRefusingPort refusing;
    const TSilentPort silent;
    const int port = GetParam().FSilent ? silent.port() : refusing.port();
    TMoxUpdateCheckerSetup custom = setup();
    custom.FUrlListFiles = QStringLiteral("http://127.0.0.1:%1/checarVersao").arg(port);
    // A 300 ms connect timeout turns the silent port into a quick time-out failure.
    custom.FHttp.FConnectTimeout = std::chrono::milliseconds(300);
    TMoxUpdateChecker checker(custom);
    TCheckerProbe probe(checker);
    checker.loadConfig(settingsPath());

    EXPECT_FALSE(checker.checkVersion());
    // Exactly two lines are expected, the check line and the error; the error must start with the
    // exception type and the client's own text.
    ASSERT_EQ(probe.FLog.size(), 2) << probe.FLog.join('\n').toStdString();
    EXPECT_TRUE(probe.FLog[1].startsWith(QString::fromUtf8(GetParam().FLine)))
        << probe.FLog[1].toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Ports, UnreachableServiceTest,
    ::testing::Values(TUnreachableCase{"Refusing", false,
                                       "THttpError: Não foi possível conectar ao servidor ("},
                      TUnreachableCase{"Silent", true, "THttpError: Tempo esgotado ("}),
    [](const auto& AInfo) { return std::string(AInfo.param.FName); });

struct THttpsCase {
    const char* FName;
    bool FTrusted; // the test certificate's authority given to the client
    const char* FHost;
    const char* FFailure; // nullptr: the check succeeds
};

void PrintTo(const THttpsCase& ACase, std::ostream* AOut) {
    *AOut << ACase.FName;
}

class HttpsCheckTest : public CheckerTest, public ::testing::WithParamInterface<THttpsCase> {};

// Certificates are always verified: the authority and the host name both count.
TEST_P(HttpsCheckTest, CertificateIsVerified) {
    const TTestCertificate certificate(FDir.path());
    TUpdateService secure(certificate.certificate(), certificate.key());
    secure.setVersionReply("2.1.0.7");
    TMoxUpdateCheckerSetup custom = setup();
    custom.FUrlListFiles = secure.url(QStringLiteral("/checarVersao"))
                               .replace(QStringLiteral("127.0.0.1"), GetParam().FHost);
    // Without FCaFile the client falls back to the system's authorities, which do not include the
    // test certificate's authority, so UnknownAuthority is rejected.
    if (GetParam().FTrusted) {
        custom.FHttp.FCaFile = certificate.certificate();
    }
    TMoxUpdateChecker checker(custom);
    TCheckerProbe probe(checker);
    checker.loadConfig(settingsPath());

    const bool checked = checker.checkVersion();
    if (GetParam().FFailure == nullptr) {
        EXPECT_TRUE(checked) << probe.FLog.join('\n').toStdString();
        EXPECT_EQ(checker.latestVersion(), QStringLiteral("2.1.0.7"));
    } else {
        EXPECT_FALSE(checked);
        EXPECT_TRUE(probe.FLog.last().startsWith(QString::fromUtf8(GetParam().FFailure)))
            << probe.FLog.last().toStdString();
    }
}

// OtherHostName trusts the authority just like TrustedAuthority, so its failure can only come from
// the host-name check.
INSTANTIATE_TEST_SUITE_P(
    Certificates, HttpsCheckTest,
    ::testing::Values(THttpsCase{"TrustedAuthority", true, "127.0.0.1", nullptr},
                      THttpsCase{"UnknownAuthority", false, "127.0.0.1",
                                 "THttpError: O certificado do servidor não foi aceito ("},
                      THttpsCase{"OtherHostName", true, "localhost",
                                 "THttpError: O certificado do servidor não foi aceito ("}),
    [](const auto& AInfo) { return std::string(AInfo.param.FName); });

TEST_F(CheckerTest, SignatureCheckTurnedOffIsLoggedAtEveryCheck) {
    // With verificarAssinatura=0, each of the two checks must log the off line once, and it must
    // come before the check line, so it is the log's first entry.
    writeSettings("verificarAssinatura=0\r\n");
    FService.setVersionReply("2.1.0.7");
    TMoxUpdateChecker checker(setup());
    TCheckerProbe probe(checker);
    checker.loadConfig(settingsPath());
    ASSERT_TRUE(checker.checkVersion());
    ASSERT_TRUE(checker.checkVersion());
    const QString off = QStringLiteral(
        "Verificação da assinatura do instalador desligada (verificarAssinatura=0 em Renovix.ini)");
    EXPECT_EQ(probe.FLog.count(off), 2);
    EXPECT_EQ(probe.FLog.first(), off);
}

} // namespace
