#include "Exception.h"
#include "ProgramPath.h"
#include "RemoteServer.h"
#include "TestFiles.h"
#include "TextEncoding.h"
#include "server.controller.Server.h"

#include <QFile>
#include <QTcpServer>

#include <gtest/gtest.h>

namespace {

// The controller reads the configuration and writes the log beside the running
// program: this test binary.
class ControllerTest : public ::testing::Test {
protected:
    const QString FIni =
        TProgramPath::siblingName(TProgramPath::filePath(), QStringLiteral(".ini"));
    const QString FLog =
        TProgramPath::siblingName(TProgramPath::filePath(), QStringLiteral(".log"));
    TRemoteServer FServer;
    TTCPServerTransport FTransport{FServer};

    void SetUp() override {
        QFile::remove(FLog);
        writePort(0);
    }
    void TearDown() override {
        FServer.Stop();
        QFile::remove(FIni);
        QFile::remove(FLog);
    }

    void writePort(int APort) {
        writeBytes(FIni, "[CONFIGURACAO]\r\nPORTA=" + QByteArray::number(APort) + "\r\n");
    }
    QString logText() const {
        QFile file(FLog);
        return file.open(QIODevice::ReadOnly) ? TTextEncoding::fromWindows1252(file.readAll())
                                              : QString();
    }
    static int freePort() {
        QTcpServer probe;
        probe.listen(QHostAddress::Any, 0);
        return probe.serverPort();
    }
};

TEST_F(ControllerTest, StartReloadsLogsAndRestartsOnThePortInTheFile) {
    TServerController controller(FServer, FTransport);
    EXPECT_EQ(controller.StatusServer(), TStatusDSServer::sdsStoped);

    controller.StartServer();
    EXPECT_EQ(controller.StatusServer(), TStatusDSServer::sdsStarted);
    EXPECT_GT(FTransport.boundPort(), 0) << "port 0 lets the system choose";
    EXPECT_EQ(logText().count(QStringLiteral("Recarga da Configuração do Assinador.\rPorta: 0")),
              1);

    const int port = freePort();
    writePort(port);
    controller.StartServer();
    EXPECT_EQ(controller.StatusServer(), TStatusDSServer::sdsStarted);
    EXPECT_EQ(FTransport.boundPort(), port);
    EXPECT_EQ(logText().count(QStringLiteral("[Controlador do Serviço] Recarga")), 2);

    controller.StopServer();
    controller.StopServer();
    EXPECT_EQ(controller.StatusServer(), TStatusDSServer::sdsStoped);
}

TEST_F(ControllerTest, DeletedFileIsLoggedAndTheLastPortUsed) {
    const int port = freePort();
    writePort(port);
    TServerController controller(FServer, FTransport);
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

TEST_F(ControllerTest, MissingFileAtConstructionRaises) {
    QFile::remove(FIni);
    EXPECT_THROW(TServerController(FServer, FTransport), Exception);
}

TEST_F(ControllerTest, InvalidPortsAreRefusedAndChangeNothing) {
    writePort(211);
    TServerController controller(FServer, FTransport);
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
    TServerController controller(FServer, FTransport);
    controller.StartServer();
    const int port = freePort();
    controller.UpdatePortServer(port);
    EXPECT_EQ(readBytes(FIni), "[CONFIGURACAO]\r\nPORTA=" + QByteArray::number(port) + "\r\n");
    EXPECT_EQ(FTransport.boundPort(), port);

    // Any positive value passes validation and is stored before the start fails.
    EXPECT_THROW(controller.UpdatePortServer(70000), Exception);
    EXPECT_EQ(readBytes(FIni), QByteArray("[CONFIGURACAO]\r\nPORTA=70000\r\n"));
    EXPECT_EQ(controller.StatusServer(), TStatusDSServer::sdsStoped);
}

TEST_F(ControllerTest, PortInUseFailsTheStartAndLeavesItStopped) {
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::AnyIPv6, 0));
    writePort(holder.serverPort());
    TServerController controller(FServer, FTransport);
    EXPECT_THROW(controller.StartServer(), Exception);
    EXPECT_EQ(controller.StatusServer(), TStatusDSServer::sdsStoped);
}

TEST_F(ControllerTest, HintEndsWithTheStatusWord) {
    TServerController controller(FServer, FTransport);
    EXPECT_EQ(controller.GetHintApplication(),
              QStringLiteral("Copyright (C) 2026 Tessa Sistemas\rNorvasign (%1) \rMonitoramento: "
                             "PARADO")
                  .arg(QStringLiteral(NORVASIGN_VERSION)));
    controller.StartServer();
    EXPECT_TRUE(
        controller.GetHintApplication().endsWith(QStringLiteral("\rMonitoramento: INICIADO")));
}

} // namespace
