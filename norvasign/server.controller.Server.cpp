/*
 * Lets a caller start, restart, stop and query a remote server and its TCP transport, which it
 * borrows by reference, and reconfigure them. The configuration and logger are moved in from the
 * setup. StartServer stops a running server and reloads the configuration. It then gives the
 * transport the loaded port and starts the server. UpdatePortServer checks the port, saves it and
 * then goes through StartServer, so the file changes before any restart is tried.
 */
#include "server.controller.Server.h"

#include "Exception.h"
#include "ProgramPath.h"
#include "RemoteServer.h"
#include "Server.utils.Machine.h"

TServerController::TServerController(TRemoteServer& ADSServer, TTCPServerTransport& ATCPTransport,
                                     TServerControllerSetup ASetup)
    : FConfigServer(std::move(ASetup.FConfigServer))
    , FLogger(std::move(ASetup.FLogger))
    , FDSServer(ADSServer)
    , FTCPTransport(ATCPTransport) {
    // This first load has no try block, so a missing or unreadable file raises out of the
    // constructor and no controller is built.
    FConfigServer->LoadConfiguration();
}

std::shared_ptr<IConfigServer> TServerController::getConfigServer() {
    try {
        // On failure the object keeps the port from its last successful load, so StartServer goes
        // on with the previous value.
        FConfigServer->LoadConfiguration();
    } catch (const std::exception& error) {
        FLogger.logQuietly(TLogLevel::llError,
                           QStringLiteral("[Controlador do Serviço] Erro na carga da configuração "
                                          "do Servidor.\r") +
                               exceptionMessage(error));
        // The failure is only logged: the caller gets the same object with its old port and no
        // exception.
        return FConfigServer;
    }
    FLogger.logQuietly(TLogLevel::llInfo,
                       QStringLiteral("[Controlador do Serviço] Recarga da Configuração do "
                                      "Assinador.\rPorta: ") +
                           QString::number(FConfigServer->getPort()));
    return FConfigServer;
}

void TServerController::StartServer() {
    if (FDSServer.Started()) {
        // Stopping first frees the transport, so it can be given a port that may have changed in
        // the file.
        StopServer();
    }
    // Called for its reload and log entry only; the result is the FConfigServer member read on the
    // next line.
    getConfigServer();
    // A port of 0 lets the system choose a free one when the server starts.
    FTCPTransport.setPort(FConfigServer->getPort());
    FDSServer.Start();
}

void TServerController::StopServer() {
    FDSServer.Stop();
}

TStatusDSServer TServerController::StatusServer() const {
    return FDSServer.Started() ? TStatusDSServer::sdsStarted : TStatusDSServer::sdsStoped;
}

void TServerController::UpdatePortServer(int APort) {
    // Only zero and negative values are refused; a value such as 70000 passes, is saved, and then
    // the start raises.
    if (APort <= 0) {
        throw Exception(QStringLiteral("Valor inválido para a Porta do Servidor."));
    }
    FConfigServer->setPort(APort);
    // Saving comes before the restart, so the new port stays in the file even when the start
    // fails.
    FConfigServer->SaveConfiguration();
    StartServer();
}

QString TServerController::GetHintApplication() const {
    const TVersionInfoEx info = TMachineUtils::GetVersionInfoEx(TProgramPath::filePath());
    const QString status = StatusServer() == TStatusDSServer::sdsStarted
                               ? QStringLiteral("INICIADO")
                               : QStringLiteral("PARADO");
    return info.LegalCopyright + QLatin1Char('\r') + info.ProductName + QStringLiteral(" (") +
           info.FileVersion + QStringLiteral(") ") + QLatin1Char('\r') +
           QStringLiteral("Monitoramento: ") + status;
}

void TServerController::LogError(const QString& AMessage) {
    FLogger.log(TLogLevel::llError, AMessage);
}

void TServerController::LogInfo(const QString& AMessage) {
    FLogger.log(TLogLevel::llInfo, AMessage);
}
