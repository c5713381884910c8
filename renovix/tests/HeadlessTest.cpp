/*
 * Runs the built Renovix program as a child process and checks its exit code, output and files for
 * each command line. Each case lays out a program folder Vendas holding Renovix.ini and a versions
 * file, points the program at the test update service and publishes a signed installer, optionally
 * replaced after signing. The program then runs with HOME set to the test folder. The expected
 * exit codes are 0 when up to date, 10 when a newer version exists, and 1 on failure or a bad
 * argument.
 */
#include "RenovixTestSupport.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Two minutes per run; a run that times out or crashes returns -1, which matches no expected code.
constexpr int cWaitMs = 120000;
const QString cHeadless = QStringLiteral("--headless");
const QString cDownload = QStringLiteral("--download");
const QString cInstall = QStringLiteral("--install");

// One command line with its setup and the outcome expected from it.
struct THeadlessCase {
    const char* FName;
    QStringList FArguments;
    const char* FInstalled; // appVersion of the versions file
    bool FServiceAnswers;   // else the check gets an error status
    bool FChangedInstaller; // the published installer differs from what was signed
    // 0 when up to date, 10 for a newer version, 1 for failure, as the cases below use.
    int FExitCode;
    const char* FOutLine;   // a line of standard output, when not null
    const char* FErrorLine; // the start of a line of standard error, when not null
    // Whether the installer ends up in the default packages folder.
    bool FDownloaded;
    // Whether the fake opener was called.
    bool FStarted;
};

void PrintTo(const THeadlessCase& ACase, std::ostream* AOut) {
    *AOut << ACase.FName;
}

// The real program, copied into a program folder named after the package (Vendas)
// with its Renovix.ini and versions file, against the test update service; a fake
// xdg-open on the PATH records what the program opens.
class HeadlessTest : public ::testing::TestWithParam<THeadlessCase> {
protected:
    HeadlessTest() {
        QDir(FDir.path()).mkpath(QStringLiteral("Vendas"));
        QDir(FDir.path()).mkpath(QStringLiteral("bin"));
        QDir(FService.root()).mkpath(QStringLiteral("Vendas"));
        // RENOVIX_PROGRAM names the built program to copy.
        QFile::copy(qEnvironmentVariable("RENOVIX_PROGRAM"), program());
        const QString opener = FDir.filePath(QStringLiteral("bin/xdg-open"));
        // The fake opener writes each argument on its own line to aberto.txt, so that file exists
        // only if the program opened something.
        writeBytes(opener, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" +
                               FDir.filePath(QStringLiteral("aberto.txt")).toUtf8() + "\"\n");
        // It must be executable to be found on the PATH ahead of any other xdg-open.
        QFile::setPermissions(opener, QFile::permissions(opener) | QFile::ExeOwner);
    }

    QString program() const { return FDir.filePath(QStringLiteral("Vendas/Renovix")); }
    // The default packages folder under the test's home.
    QString installer() const {
        // This holds because run() sets HOME to the test folder and removes XDG_CACHE_HOME.
        return FDir.filePath(QStringLiteral(".cache/tessaran/_pacotes/Vendas-update-2.1.0.7.exe"));
    }

    void configure(const THeadlessCase& ACase) {
        // The error route makes the version check get an error status instead of a version.
        const QString checkPath = ACase.FServiceAnswers ? QStringLiteral("/checarVersao")
                                                        : QStringLiteral("/erro/500/checarVersao");
        // The settings file sits beside the program, in the [geral] section with CRLF line ends,
        // and carries both URLs and the test public key.
        writeBytes(FDir.filePath(QStringLiteral("Vendas/Renovix.ini")),
                   "[geral]\r\nurlPackages=" + FService.url(QStringLiteral("/mox/")).toUtf8() +
                       "\r\nurlListFiles=" + FService.url(checkPath).toUtf8() +
                       "\r\nchavePublica=" + FKey.publicKeyLine().toUtf8() + "\r\n");
        writeBytes(FDir.filePath(QStringLiteral("Vendas/Vendas.versions.ini")),
                   QByteArray("[Vendas]\r\nappVersion=") + ACase.FInstalled + "\r\n");
        FService.setVersionReply("2.1.0.7\n");
        const QString published =
            FService.root() + QStringLiteral("/Vendas/Vendas-update-2.1.0.7.exe");
        writeBytes(published, "MZ instalador 2.1.0.7");
        // Signed before a possible overwrite, so the changed installer keeps the signature of the
        // original bytes.
        FKey.sign(published);
        if (ACase.FChangedInstaller) {
            writeBytes(published, "MZ instalador trocado");
        }
    }

    int run(const QStringList& AArguments) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), FDir.path());
        environment.remove(QStringLiteral("XDG_CACHE_HOME"));
        environment.insert(QStringLiteral("PATH"), FDir.filePath(QStringLiteral("bin")) +
                                                       QLatin1Char(':') +
                                                       environment.value(QStringLiteral("PATH")));
        // Without --headless the display variables are removed, so the window command line must
        // fall back to checking only, as the NoDisplay cases expect.
        if (!AArguments.contains(cHeadless)) {
            // The window's command line on a machine without a display.
            for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
                environment.remove(QLatin1String(name));
            }
        }
        FProcess.setProcessEnvironment(environment);
        FProcess.start(program(), AArguments);
        // Closes standard input so the program sees end of input at once if it reads it.
        FProcess.closeWriteChannel();
        if (!FProcess.waitForFinished(cWaitMs) || FProcess.exitStatus() != QProcess::NormalExit) {
            return -1;
        }
        // Outputs are read only after exit, into FOut and FErrors for the assertions.
        FOut = QString::fromUtf8(FProcess.readAllStandardOutput());
        FErrors = QString::fromUtf8(FProcess.readAllStandardError());
        return FProcess.exitCode();
    }

    TTestApplication FApplication;
    QTemporaryDir FDir;
    TUpdateService FService;
    // Initialised from FDir.path(), so FDir must stay declared before it, since members are
    // initialised in declaration order.
    TMinisignKey FKey{FDir.path()};
    QProcess FProcess;
    QString FOut;
    QString FErrors;
};

TEST_P(HeadlessTest, ExitCodeTellsWhatWasFound) {
    const THeadlessCase& sample = GetParam();
    configure(sample);
    // ASSERT stops the case on a wrong exit code, printing both outputs.
    ASSERT_EQ(run(sample.FArguments), sample.FExitCode) << FOut.toStdString() << "\n"
                                                        << FErrors.toStdString();
    const QStringList out = FOut.split(QLatin1Char('\n'));
    if (sample.FOutLine != nullptr) {
        // Standard output is matched as a whole line, standard error only as contained text.
        EXPECT_TRUE(out.contains(QString::fromUtf8(sample.FOutLine))) << FOut.toStdString();
    }
    if (sample.FErrorLine != nullptr) {
        EXPECT_TRUE(FErrors.contains(QString::fromUtf8(sample.FErrorLine)))
            << FErrors.toStdString();
    }
    EXPECT_EQ(QFileInfo::exists(installer()), sample.FDownloaded);
    EXPECT_EQ(QFileInfo::exists(FDir.filePath(QStringLiteral("aberto.txt"))), sample.FStarted);
    if (sample.FStarted) {
        // The opener got the installer path as its only argument; trimmed drops the newline printf
        // added.
        EXPECT_EQ(readBytes(FDir.filePath(QStringLiteral("aberto.txt"))).trimmed(),
                  installer().toUtf8());
    }
}

// Arguments may come in any order, as NewerVersionDownloadedAndStarted shows with --headless last.
// Download progress goes to standard error, and an installer that fails its signature is not left
// in the packages folder.
INSTANTIATE_TEST_SUITE_P(
    Runs, HeadlessTest,
    ::testing::Values(
        THeadlessCase{"UpToDate",
                      {cHeadless},
                      "2.1.0.7",
                      true,
                      false,
                      0,
                      "Versão atual já está atualizada!",
                      nullptr,
                      false,
                      false},
        THeadlessCase{"NewerVersion",
                      {cHeadless},
                      "2.1.0.6",
                      true,
                      false,
                      10,
                      "Versão disponível é maior que a versão atual!",
                      nullptr,
                      false,
                      false},
        THeadlessCase{"NewerVersionDownloaded",
                      {cHeadless, cDownload},
                      "2.1.0.6",
                      true,
                      false,
                      10,
                      nullptr,
                      "Download: 0.00 MB de 0.00 MB (100%)",
                      true,
                      false},
        THeadlessCase{"NewerVersionDownloadedAndStarted",
                      {cDownload, cInstall, cHeadless},
                      "2.1.0.6",
                      true,
                      false,
                      10,
                      nullptr,
                      nullptr,
                      true,
                      true},
        THeadlessCase{"CheckFailed",
                      {cHeadless, cDownload},
                      "2.1.0.6",
                      false,
                      false,
                      1,
                      "Protocol Exception",
                      nullptr,
                      false,
                      false},
        THeadlessCase{"InstallerNotAuthentic",
                      {cHeadless, cDownload, cInstall},
                      "2.1.0.6",
                      true,
                      true,
                      1,
                      "Assinatura do instalador inválida: o arquivo não confere com a assinatura",
                      nullptr,
                      false,
                      false},
        THeadlessCase{"UnknownArgument",
                      {cHeadless, QStringLiteral("--agora")},
                      "2.1.0.6",
                      true,
                      false,
                      1,
                      nullptr,
                      "uso: Renovix --headless [--download] [--install]",
                      false,
                      false},
        THeadlessCase{"NoDisplayChecksOnly",
                      {},
                      "2.1.0.6",
                      true,
                      false,
                      10,
                      "Versão disponível é maior que a versão atual!",
                      "Renovix: sem tela (DISPLAY ou WAYLAND_DISPLAY)",
                      false,
                      false},
        THeadlessCase{"NoDisplayUnattendedChecksOnly",
                      {QStringLiteral("/auto")},
                      "2.1.0.6",
                      true,
                      false,
                      10,
                      "Versão disponível é maior que a versão atual!",
                      "Renovix: sem tela (DISPLAY ou WAYLAND_DISPLAY)",
                      false,
                      false}),
    [](const auto& AInfo) { return std::string(AInfo.param.FName); });

} // namespace
