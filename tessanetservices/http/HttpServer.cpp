/*
 * Starts and stops the engine that serves the handler. A mutex guards the engine pointer so that
 * status queries can run alongside.
 */
#include "HttpServer.h"

#include "HttpEngine.h"

TPyxHttpServer::TPyxHttpServer(IPyxHttpHandler& AHandler)
    : FHandler(AHandler) {}

TPyxHttpServer::~TPyxHttpServer() {
    SetActive(false);
}

void TPyxHttpServer::SetActive(bool AActive) {
    std::unique_ptr<TPyxHttpEngine> stopping;
    {
        const std::lock_guard lock(FLock);
        // Activating an active server does nothing. If the engine's constructor throws, FEngine
        // stays null and the server stays inactive.
        if (AActive && !FEngine)
            FEngine = std::make_unique<TPyxHttpEngine>(FHandler, FSettings);
        else if (!AActive)
            stopping = std::move(FEngine);
    }
    // Outside the lock: Active() stays answerable while requests finish.
    stopping.reset();
}

bool TPyxHttpServer::Active() const {
    const std::lock_guard lock(FLock);
    return FEngine != nullptr;
}

int TPyxHttpServer::boundPort() const {
    const std::lock_guard lock(FLock);
    return FEngine ? FEngine->port() : 0;
}

int TPyxHttpServer::activeConnections() const {
    const std::lock_guard lock(FLock);
    return FEngine ? FEngine->activeConnections() : 0;
}
