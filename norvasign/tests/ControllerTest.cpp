/*
 * Drives TServerController against a real remote server and TCP transport. Its INI and log sit in
 * a temporary folder, and its version information is read from this test program. The tests cover
 * start and restart on the port in the file, reload failures, an unwritable log and failure at
 * construction. They also cover port validation, a port already in use, and the status word in the
 * hint.
 */
#include "Exception.h"
#include "ProgramPath.h"
#include "RemoteServer.h"
#include "TestFiles.h"
#include "TextEncoding.h"
#include "server.controller.Server.h"

#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The controller's configuration and log lie in a temporary folder; its version
// information is this test program's.
class ControllerTest : public ::testing::Test {
protected:
    QTemporaryDir FDir;
    const QString FIni = FDir.filePath(QStringLiteral("Norvasign.ini"));
    const QString FLog = FDir.filePath(QStringLiteral("Norvasign.log"));
    TRemoteServer FServer;
    // FServer is declared first, so it exists before the transport that is built on it.
    TTCPServerTransport FTransport{FServer};

    // Port 0 makes construction succeed and lets the system choose a free port at each start.
    void SetUp() override { writePort(0); }
    // Stops the server before the members are destroyed, in case a test left it running.
    void TearDown() override { FServer.Stop(); }

    TServerControllerSetup setup() const {
        // Each call builds a new setup, because the controller takes ownership of it by move.
        return {std::make_shared<TConfigServerINI>(FIni), TLogger(FLog, TProgramPath::filePath())};
    }
    void writePort(int APort) {
        writeBytes(FIni, "[CONFIGURACAO]\r\nPORTA=" + QByteArray::number(APort) + "\r\n");
    }
    QString logText() const {
        QFile file(FLog);
        // The log is read as Windows-1252 text; a missing log reads as empty.
        return file.open(QIODevice::ReadOnly) ? TTextEncoding::fromWindows1252(file.readAll())
                                              : QString();
    }
};

TEST_F(ControllerTest, StartReloadsLogsAndRestartsOnThePortInTheFile) {
    TServerController controller(FServer, FTransport, setup());
    EXPECT_EQ(controller.StatusServer(), TStatusDSServer::sdsStoped);

    controller.StartServer();
    EXPECT_EQ(controller.StatusServer(), TStatusDSServer::sdsStarted);
    EXPECT_GT(FTransport.boundPort(), 0) << "port 0 lets the system choose";
    // Exactly one reload entry appears, because the constructor's load writes nothing to the log.
    EXPECT_EQ(logText().count(QStringLiteral("Recarga da Configuração do Assinador.\rPorta: 0")),
              1);

    // The port the system chose, now written to the file: the restart binds it again.
    const int port = FTransport.boundPort();
    // Writing back the port the system chose means the restart must bind that same port again.
    writePort(port);
    controller.StartServer();
    EXPECT_EQ(controller.StatusServer(), TStatusDSServer::sdsStarted);
    EXPECT_EQ(FTransport.boundPort(), port);
    EXPECT_EQ(logText().count(QStringLiteral("[Controlador do Serviço] Recarga")), 2);
    EXPECT_TRUE(logText().contains(QStringLiteral("Porta: %1").arg(port)));

    controller.StopServer();
    // A second stop of an already stopped server is accepted.
    controller.StopServer();
    EXPECT_EQ(controller.StatusServer(), TStatusDSServer::sdsStoped);
}

TEST_F(ControllerTest, DeletedFileIsLoggedAndTheLastPortUsed) {
    TServerController controller(FServer, FTransport, setup());
    controller.StartServer();
    const int port = FTransport.boundPort();
    writePort(port);
    controller.StartServer();
    // Once the file is gone, the reload fails and is logged at error level, and the restart reuses
    // the last port.
    QFile::remove(FIni);
    controller.StartServer();
    EXPECT_EQ(FTransport.boundPort(), port);
    EXPECT_TRUE(logText().contains(QStringLiteral("   ERRO   ")));
    EXPECT_TRUE(logText().contains(
        QStringLiteral(
            "[Controlador do Serviço] Erro na carga da configuração do Servidor.\r[Configuração do "
            "Servidor] O Arquivo de configuração \"") +
        FIni));
}

TEST_F(ControllerTest, UnwritableLogDoesNotStopTheStart) {
    writeBytes(FLog, "antes\r\n");
    // Making the log read-only must not affect starting or reloading. The file stays as it was.
    QFile::setPermissions(FLog, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    TServerController controller(FServer, FTransport, setup());
    EXPECT_NO_THROW(controller.StartServer());
    EXPECT_EQ(controller.StatusServer(), TStatusDSServer::sdsStarted);
    QFile::remove(FIni);
    EXPECT_NO_THROW(controller.getConfigServer());
    EXPECT_EQ(readBytes(FLog), QByteArray("antes\r\n"));
}

TEST_F(ControllerTest, MissingFileAtConstructionRaises) {
    QFile::remove(FIni);
    EXPECT_THROW(TServerController(FServer, FTransport, setup()), Exception);
}

TEST_F(ControllerTest, InvalidPortsAreRefusedAndChangeNothing) {
    writePort(211);
    TServerController controller(FServer, FTransport, setup());
    // Both values are refused before anything is saved, so the file keeps 211 and the server is
    // never started.
    for (const int port : {0, -5}) {
        try {
            controller.UpdatePortServer(port);
            ADD_FAILURE() << "accepted " << port;
        } catch (const Exception& error) {
            EXPECT_EQ(error.message(), QStringLiteral("Valor inválido para a Porta do Servidor."));
        }
    }
    EXPECT_EQ(readBytes(FIni), QByteArray("[CONFIGURACAO]\r\nPORTA=211\r\n"));
    EXPECT_EQ(controller.StatusServer(), TStatusDSServer::sdsStoped);
}

TEST_F(ControllerTest, UpdatePortSavesThenRestarts) {
    TServerController controller(FServer, FTransport, setup());
    controller.StartServer();
    const int port = FTransport.boundPort();
    // Updating to the port already in use rewrites the file and restarts on that port.
    controller.UpdatePortServer(port);
    EXPECT_EQ(readBytes(FIni), "[CONFIGURACAO]\r\nPORTA=" + QByteArray::number(port) + "\r\n");
    EXPECT_EQ(FTransport.boundPort(), port);

    // Any positive value passes validation and is stored before the start fails.
    EXPECT_THROW(controller.UpdatePortServer(70000), Exception);
    EXPECT_EQ(readBytes(FIni), QByteArray("[CONFIGURACAO]\r\nPORTA=70000\r\n"));
    // StartServer stopped the server before the bind failed, so it is left stopped.
    EXPECT_EQ(controller.StatusServer(), TStatusDSServer::sdsStoped);
}

TEST_F(ControllerTest, PortInUseFailsTheStartAndLeavesItStopped) {
    QTcpServer holder;
    // The holder keeps the port busy on all IPv6 addresses, so the controller's start must fail.
    ASSERT_TRUE(holder.listen(QHostAddress::AnyIPv6, 0));
    writePort(holder.serverPort());
    TServerController controller(FServer, FTransport, setup());
    EXPECT_THROW(controller.StartServer(), Exception);
    EXPECT_EQ(controller.StatusServer(), TStatusDSServer::sdsStoped);
}

TEST_F(ControllerTest, HintEndsWithTheStatusWord) {
    TServerController controller(FServer, FTransport, setup());
    EXPECT_EQ(controller.GetHintApplication(),
              QStringLiteral("Copyright (C) 2026 Tessa Sistemas\rNorvasign (%1) \rMonitoramento: "
                             "PARADO")
                  .arg(QStringLiteral(NORVASIGN_VERSION)));
    controller.StartServer();
    EXPECT_TRUE(
        controller.GetHintApplication().endsWith(QStringLiteral("\rMonitoramento: INICIADO")));
}

} // namespace
