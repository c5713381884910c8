#pragma once

#include "PyxTrace.h"
#include "http/HttpHandler.h"

#include <QString>

#include <atomic>

class TPyxServicesDaemon;

// A named service behind a daemon. Its HandleRequest runs on connection threads, for
// many requests at once, so per-request state belongs in per-request objects.
class TPyxService {
public:
    TPyxService() = default;
    // Leaves its daemon's list when still registered.
    virtual ~TPyxService();
    TPyxService(const TPyxService&) = delete;
    TPyxService& operator=(const TPyxService&) = delete;

    // A disabled service stays registered and is answered 403 by the daemon.
    bool Enabled() const { return FEnabled.load(); }
    void SetEnabled(bool AEnabled) { FEnabled = AEnabled; }
    TPyxServicesDaemon* Daemon() const { return FDaemon; }

    // Leaves the daemon it is registered with, if any, and joins ADaemon's list (at
    // its end: registration order is lookup order) unless ADaemon is null.
    virtual void SetDaemon(TPyxServicesDaemon* ADaemon);
    // One request routed to this service. The base does nothing.
    virtual void HandleRequest(const TPyxHttpContext& AContext, const TPyxHttpRequest& ARequestInfo,
                               TPyxHttpReply& AResponseInfo, const TPyxTraceNode& ATraceNode);
    // The name the service is reached under: the first segment of the path.
    virtual QString GetServiceName() const = 0;

    // The name of the object's class as traces show it ("TMOXShutdownService").
    QString ClassName() const;

private:
    friend class TPyxServicesDaemon;

    std::atomic<bool> FEnabled{true};
    TPyxServicesDaemon* FDaemon = nullptr;
};
