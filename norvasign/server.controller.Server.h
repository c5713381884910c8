#pragma once

#include "server.classes.ConfigServer.h"

#include <QString>

#include <memory>

class TRemoteServer;
class TTCPServerTransport;

enum class TStatusDSServer { sdsStarted, sdsStoped };

// How the window starts, stops and watches the remote-method server, changes its
// port and builds the tray hint. Used from the GUI thread only.
class TServerController final {
public:
    // Loads the configuration at once (raises when its file is missing); does not start.
    TServerController(TRemoteServer& ADSServer, TTCPServerTransport& ATCPTransport);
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
    TRemoteServer& FDSServer;
    TTCPServerTransport& FTCPTransport;
};
