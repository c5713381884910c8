#pragma once

#include "Server.utils.Logger.h"
#include "server.classes.ConfigServer.h"

#include <QString>

#include <memory>

class TRemoteServer;
class TTCPServerTransport;

enum class TStatusDSServer { sdsStarted, sdsStoped };

// Where a controller keeps its configuration and writes its log: by default the
// files beside the running program.
struct TServerControllerSetup {
    std::shared_ptr<IConfigServer> FConfigServer = std::make_shared<TConfigServerINI>();
    TLogger FLogger;
};

// How the window starts, stops and watches the remote-method server, changes its
// port and builds the tray hint. Used from the GUI thread only.
class TServerController final {
public:
    // Loads the configuration at once (raises when its file is missing); does not start.
    TServerController(TRemoteServer& ADSServer, TTCPServerTransport& ATCPTransport,
                      TServerControllerSetup ASetup = {});
    TServerController(const TServerController&) = delete;
    TServerController& operator=(const TServerController&) = delete;

    // Reloads the configuration from its file and logs it; never raises.
    std::shared_ptr<IConfigServer> getConfigServer();
    void StartServer();
    void StopServer();
    TStatusDSServer StatusServer() const;
    void UpdatePortServer(int APort);
    QString GetHintApplication() const;
    void LogError(const QString& AMessage);
    void LogInfo(const QString& AMessage);

private:
    std::shared_ptr<IConfigServer> FConfigServer;
    TLogger FLogger;
    TRemoteServer& FDSServer;
    TTCPServerTransport& FTCPTransport;
};
