#pragma once

#include "FileDescriptor.h"
#include "HttpConnectionPool.h"
#include "HttpHandler.h"
#include "HttpListener.h"
#include "HttpServerSettings.h"
#include "WakePipe.h"

#include <atomic>
#include <cstdint>
#include <thread>

// A running server, from listening to stopped: the listening sockets, the accept
// thread and the connection threads.
class TPyxHttpEngine final {
public:
    // Listens at once; raises TSystemError when the port cannot be listened on.
    TPyxHttpEngine(IPyxHttpHandler& AHandler, TPyxHttpServerSettings ASettings);
    // Stops accepting, lets requests in progress finish within the stop grace and
    // returns when every connection thread has ended.
    ~TPyxHttpEngine();
    TPyxHttpEngine(const TPyxHttpEngine&) = delete;
    TPyxHttpEngine& operator=(const TPyxHttpEngine&) = delete;

    int port() const { return FListen.port(); }
    int activeConnections() const { return FPool.active(); }

private:
    void acceptLoop();
    void acceptFrom(int AListenFd);
    void refuse(TFileDescriptor ASocket);

    IPyxHttpHandler& FHandler;
    const TPyxHttpServerSettings FSettings;
    TPyxListenSockets FListen;
    TWakePipe FWake;
    TPyxConnectionPool FPool;
    std::atomic<bool> FStopping{false};
    std::uint64_t FNextConnectionId = 1;
    std::thread FAcceptor;
};
