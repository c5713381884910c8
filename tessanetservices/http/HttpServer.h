#pragma once

#include "HttpHandler.h"
#include "HttpServerSettings.h"

#include <memory>
#include <mutex>

class TPyxHttpEngine;

// The HTTP/1.1 server of a handler: settings while inactive, a running engine while
// active. One request per connection, every connection on a thread of its own.
class TPyxHttpServer final {
public:
    explicit TPyxHttpServer(IPyxHttpHandler& AHandler);
    ~TPyxHttpServer();
    TPyxHttpServer(const TPyxHttpServer&) = delete;
    TPyxHttpServer& operator=(const TPyxHttpServer&) = delete;

    // Read when the server becomes active.
    TPyxHttpServerSettings& settings() { return FSettings; }
    void setDefaultPort(int APort) { FSettings.FPort = APort; }

    // Starting raises TSystemError with the socket layer's text when the port cannot be
    // listened on, and the server stays inactive. Stopping cuts connections still
    // being read, gives requests being handled the stop grace before their sockets are
    // cut too, and returns once every handler has returned.
    void SetActive(bool AActive);
    bool Active() const;
    // The port listened on while active (the one the system chose for port 0), else 0.
    int boundPort() const;
    int activeConnections() const;

private:
    IPyxHttpHandler& FHandler;
    TPyxHttpServerSettings FSettings;
    mutable std::mutex FLock;
    std::unique_ptr<TPyxHttpEngine> FEngine;
};
