#pragma once

#include "PyxService.h"
#include "PyxServiceList.h"
#include "http/HttpServer.h"

#include <atomic>
#include <memory>
#include <vector>

// Named services behind one HTTP server: the first segment of a request's path names
// the service. Answers the empty name, unknown and disabled services itself, stamps
// "pyx-version" on every reply and traces every request while TraceRequests is on.
class TPyxServicesDaemon final : public IPyxHttpHandler {
public:
    // Port 0 lets the system choose (see boundPort()).
    explicit TPyxServicesDaemon(int APort,
                                TPyxListenScope AScope = TPyxListenScope::lsEveryAddress);
    // Stops the server first, so that no request touches a service being freed.
    ~TPyxServicesDaemon() override;
    TPyxServicesDaemon(const TPyxServicesDaemon&) = delete;
    TPyxServicesDaemon& operator=(const TPyxServicesDaemon&) = delete;

    TPyxHttpServer& HTTPServer() { return FHTTPServer; }
    TPyxServiceList& Services() { return FServices; }
    bool TraceRequests() const { return FTraceRequests.load(); }
    void SetTraceRequests(bool ATrace) { FTraceRequests = ATrace; }

    // Starting raises TSystemError with the socket layer's text when the port cannot
    // be listened on. Stopping lets requests in progress finish (within the server's
    // stop grace) before it returns.
    void SetActive(bool AActive) { FHTTPServer.SetActive(AActive); }
    bool Active() const { return FHTTPServer.Active(); }
    int boundPort() const { return FHTTPServer.boundPort(); }

    // Makes the daemon the service's owner: it is freed with the daemon, after the
    // server has stopped. Registration is SetDaemon's.
    template <class TService>
    TService& adoptService(std::unique_ptr<TService> AService) {
        TService& service = *AService;
        FOwned.push_back(std::move(AService));
        return service;
    }

    // The request handler; runs on the connection's thread.
    void HandleCommand(const TPyxHttpContext& AContext, const TPyxHttpRequest& ARequestInfo,
                       TPyxHttpReply& AResponseInfo);
    static QString ServiceNameFromPath(const TPyxHttpRequest& ARequestInfo);

private:
    void handleHttpRequest(const TPyxHttpContext& AContext, const TPyxHttpRequest& ARequest,
                           TPyxHttpReply& AReply) override;

    // Destroyed last: services outlive the server and the list.
    std::vector<std::unique_ptr<TPyxService>> FOwned;
    TPyxServiceList FServices;
    std::atomic<bool> FTraceRequests{true};
    TPyxHttpServer FHTTPServer;
};
