#pragma once

#include "HttpHandler.h"
#include "HttpListener.h"
#include "HttpServerSettings.h"
#include "HttpWorkers.h"

// A running server, from listening to stopped: the listening sockets and the threads
// that take and serve their connections.
class TPyxHttpEngine final {
public:
    // Listens at once; raises TSystemError when the port cannot be listened on.
    TPyxHttpEngine(IPyxHttpHandler& AHandler, TPyxHttpServerSettings ASettings);
    // Stops listening, lets requests in progress finish within the stop grace and
    // returns when every connection thread has ended.
    ~TPyxHttpEngine();
    TPyxHttpEngine(const TPyxHttpEngine&) = delete;
    TPyxHttpEngine& operator=(const TPyxHttpEngine&) = delete;

    int port() const { return FListen.port(); }
    int activeConnections() const { return FWorkers.active(); }

private:
    void refuse(int AFd) const;

    IPyxHttpHandler& FHandler;
    const TPyxHttpServerSettings FSettings;
    TPyxListenSockets FListen;
    TPyxHttpWorkers FWorkers;
};
