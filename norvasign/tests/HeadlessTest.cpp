/*
 * Starts the built program as a child process in a temporary folder, with no display. Each serving
 * case waits for the "servidor iniciado na porta N" line on standard error, calls a remote method
 * over TCP, stops the program with a signal, and checks the exit code, standard error and log.
 * Other tests check that a busy port or a missing configuration makes the program exit with 1 and
 * log the error.
 */
#include "QStringPrinter.h"
#include "RemoteClient.h"
#include "TestFiles.h"
#include "TextEncoding.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

namespace {

// Upper bound for each wait on the child process, in milliseconds.
constexpr int cWaitMs = 60000;

// The real program, copied into a temporary folder with its own Norvasign.ini, its
// log and a home without a certificate store; no display.
class TNorvasign final {
public:
    explicit TNorvasign(const QString& APlatform = QStringLiteral("offscreen")) {
        // Copying the program into the folder makes its sibling INI and log land there too.
        QFile::copy(qEnvironmentVariable("NORVASIGN_PROGRAM"), programPath());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), APlatform);
        // HOME points to the empty temporary folder, so no user certificate store is found.
        environment.insert(QStringLiteral("HOME"), FDir.path());
        FProcess.setProcessEnvironment(environment);
        // waitForReadyRead then waits on standard error, where the program reports its state.
        FProcess.setReadChannel(QProcess::StandardError);
    }

    void writePort(int APort) {
        writeBytes(FDir.filePath(QStringLiteral("Norvasign.ini")),
                   "[CONFIGURACAO]\r\nPORTA=" + QByteArray::number(APort) + "\r\n");
    }
    void start(const QStringList& AArguments) { FProcess.start(programPath(), AArguments); }

    // The port of "servidor iniciado na porta N" on standard error; 0 when the
    // program ended first.
    int servingPort() {
        static const QRegularExpression started(
            QStringLiteral("servidor iniciado na porta (\\d+)"));
        for (;;) {
            // Accumulated output is checked before waiting, since the line may already have
            // arrived.
            const QRegularExpressionMatch match = started.match(errors());
            if (match.hasMatch()) {
                return match.captured(1).toInt();
            }
            if (!FProcess.waitForReadyRead(cWaitMs)) {
                // Returns 0 on a timeout or when the process ends without having printed the line.
                return 0;
            }
        }
    }

    // The exit code after a normal exit, -1 after a crash or a hang.
    int exitCode() {
        // A hang past the wait limit or an abnormal exit both count as -1.
        if (!FProcess.waitForFinished(cWaitMs) || FProcess.exitStatus() != QProcess::NormalExit) {
            return -1;
        }
        return FProcess.exitCode();
    }
    int stopWith(int ASignal) {
        ::kill(static_cast<pid_t>(FProcess.processId()), ASignal);
        return exitCode();
    }

    QString errors() {
        // readAllStandardError consumes what it returns, so the text is kept across calls.
        FErrors += FProcess.readAllStandardError();
        return QString::fromUtf8(FErrors);
    }
    QString log() const {
        QFile file(FDir.filePath(QStringLiteral("Norvasign.log")));
        return file.open(QIODevice::ReadOnly) ? TTextEncoding::fromWindows1252(file.readAll())
                                              : QString();
    }

private:
    QString programPath() const { return FDir.filePath(QStringLiteral("Norvasign")); }

    QTemporaryDir FDir;
    QProcess FProcess;
    QByteArray FErrors;
};

struct TServeCase {
    const char* FName;
    QStringList FArguments;
    QString FPlatform;
    int FSignal;
};

void PrintTo(const TServeCase& ACase, std::ostream* AOut) {
    *AOut << ACase.FName;
}

class HeadlessServeTest : public ::testing::TestWithParam<TServeCase> {};

// Serves on the configured port (0: the system's choice) until a stop signal, then exits 0.
TEST_P(HeadlessServeTest, ServesUntilStoppedThenExitsZero) {
    TNorvasign program(GetParam().FPlatform);
    program.writePort(0);
    program.start(GetParam().FArguments);
    const int port = program.servingPort();
    ASSERT_GT(port, 0) << program.errors().toStdString();

    TRemoteClient client(QStringLiteral("127.0.0.1"), port, std::chrono::seconds(30));
    // With no certificate store, the remote listing returns an empty text.
    EXPECT_EQ(client.call(QStringLiteral("TSMSignService"), QStringLiteral("getListCertificate")),
              QString());
    client.close();

    EXPECT_EQ(program.stopWith(GetParam().FSignal), 0) << program.errors().toStdString();
    EXPECT_TRUE(program.errors().contains(QStringLiteral("servidor parado")));
    // The log line shows that the headless start went through the same reload with port 0.
    EXPECT_TRUE(program.log().contains(
        QStringLiteral("Recarga da Configuração do Assinador.\rPorta: 0\r\n")))
        << program.log().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Modes, HeadlessServeTest,
    ::testing::Values(
        TServeCase{"headless_sigterm", {QStringLiteral("--headless")}, "offscreen", SIGTERM},
        TServeCase{"headless_sigint", {QStringLiteral("--headless")}, "offscreen", SIGINT},
        // Qt would abort for want of an X server: the program sees there is none first.
        TServeCase{"xcb_without_display", {}, "xcb", SIGTERM}),
    [](const auto& AInfo) { return std::string(AInfo.param.FName); });

TEST(HeadlessTest, PortInUseIsLoggedAndExitsOne) {
    QTcpServer holder;
    // The holder keeps the port busy, so the program's start fails. It must log exactly one error
    // entry and exit with 1.
    ASSERT_TRUE(holder.listen(QHostAddress::AnyIPv6, 0));
    TNorvasign program;
    program.writePort(holder.serverPort());
    program.start({QStringLiteral("--headless")});
    EXPECT_EQ(program.exitCode(), 1) << program.errors().toStdString();
    EXPECT_EQ(program.log().count(QStringLiteral("   ERRO   ")), 1) << program.log().toStdString();
    EXPECT_TRUE(
        program.log().contains(QStringLiteral("[Serviço] Erro na inicialização do servidor.")));
}

TEST(HeadlessTest, MissingConfigurationIsLoggedAndExitsOne) {
    // No INI is written, so the start fails. The error names Norvasign.ini both in the log and on
    // standard error.
    TNorvasign program;
    program.start({QStringLiteral("--headless")});
    EXPECT_EQ(program.exitCode(), 1) << program.errors().toStdString();
    const QString log = program.log();
    EXPECT_TRUE(
        log.contains(QStringLiteral("[Serviço] Erro na inicialização do servidor.\r"
                                    "[Configuração do Servidor] O Arquivo de configuração")))
        << log.toStdString();
    EXPECT_TRUE(program.errors().contains(QStringLiteral("Norvasign.ini")));
}

} // namespace
