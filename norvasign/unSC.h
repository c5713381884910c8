#pragma once

#include "RemoteServer.h"
#include "Server.utils.Logger.h"
#include "TokenLogin.h"

#include <memory>

// The server container: the remote-method server, its TCP transport and its one
// server class, created once at start and living until the program ends.
class TSC final {
public:
    // ALogger: the log of the sign service's sessions.
    explicit TSC(TLogger ALogger = TLogger());
    TSC(const TSC&) = delete;
    TSC& operator=(const TSC&) = delete;

    // Declared first, so that it outlives the transport and the class that register with it.
    TRemoteServer dsSvr;
    TTCPServerTransport dsTCP{dsSvr};
    TServerClass DSServerClass1{dsSvr};

    // Provides the class served to every session: TSMSignService.
    TServerClassDef DSServerClass1GetClass() const;
    // Who is asked for the PIN of a token; set before the server starts. Without
    // one no one is asked.
    void setPinPrompt(std::shared_ptr<IPinPrompt> APrompt);

private:
    TLogger FLogger;
    std::shared_ptr<TTokenLogin> FTokenLogin = std::make_shared<TTokenLogin>();
};
