/*
 * Routes HTTP requests to registered services. The server calls handleHttpRequest on connection
 * threads, and it forwards to HandleCommand. HandleCommand opens a trace node when tracing is on
 * and reads the service name from the path. It answers the banner, 404 or 403 itself, and
 * otherwise hands the request and node to the service. The destructor stops the server, detaches
 * the services, then clears the list and frees owned services.
 */
#include "PyxServicesDaemon.h"

#include "PyxPaths.h"
#include "PyxVersion.h"
#include "trace/PyxTraceDispatch.h"

namespace {

// Header fields whose values are credentials and never reach a trace.
bool isSecretHeader(std::string_view AName) {
    for (const std::string_view secret : {"authorization", "proxy-authorization", "cookie"}) {
        // Names are compared without case, so "Cookie" and "COOKIE" are hidden as well.
        if (QLatin1String(AName.data(), static_cast<qsizetype>(AName.size()))
                .compare(QLatin1String(secret.data(), static_cast<qsizetype>(secret.size())),
                         Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QStringList tracedHeaderLines(const TPyxHttpRequest& ARequest) {
    QStringList lines;
    lines.reserve(static_cast<qsizetype>(ARequest.FHeaders.size()));
    for (const auto& [name, value] : ARequest.FHeaders) {
        lines.append(QString::fromLatin1(name) + QStringLiteral(": ") +
                     (isSecretHeader(name) ? QStringLiteral("***") : QString::fromLatin1(value)));
    }
    return lines;
}

TPyxTraceNode traceRequest(const TPyxHttpRequest& ARequest) {
    // While no sink listens the texts would be thrown away: the node is all it takes.
    if (!pyxTraceListening())
        return SendTrace(TPyxTraceNode::rootChannel(), QString(), QString());
    const QString left = ARequest.FMethod + u' ' + ARequest.FPath;
    const QString right = QStringLiteral("src=%1:%2 dst=%3:%4")
                              .arg(ARequest.FPeerAddress)
                              .arg(ARequest.FPeerPort)
                              .arg(ARequest.FLocalAddress)
                              .arg(ARequest.FLocalPort);
    return SendTrace(TPyxTraceNode::rootChannel(), left, right, tracedHeaderLines(ARequest));
}

} // namespace

TPyxServicesDaemon::TPyxServicesDaemon(int APort, TPyxListenScope AScope)
    : FHTTPServer(*this) {
    TPyxHttpServerSettings& settings = FHTTPServer.settings();
    settings.FPort = APort;
    settings.FScope = AScope;
    settings.FOwnReplyHeaders = {{QStringLiteral("pyx-version"), pyxFrameworkVersion()}};
}

TPyxServicesDaemon::~TPyxServicesDaemon() {
    FHTTPServer.SetActive(false);
    // Clearing each back pointer stops SetDaemon and the service destructor from reaching into
    // this daemon's list once it is gone.
    for (TPyxService* service : FServices.Items())
        service->FDaemon = nullptr;
    FServices.Clear();
    // Owned services are freed last, with FDaemon already null, so their destructors leave the
    // cleared list alone.
    FOwned.clear();
}

void TPyxServicesDaemon::handleHttpRequest(const TPyxHttpContext& AContext,
                                           const TPyxHttpRequest& ARequest, TPyxHttpReply& AReply) {
    HandleCommand(AContext, ARequest, AReply);
}

QString TPyxServicesDaemon::ServiceNameFromPath(const TPyxHttpRequest& ARequestInfo) {
    return pyxServiceNameFromPath(ARequestInfo.FPath);
}

void TPyxServicesDaemon::HandleCommand(const TPyxHttpContext& AContext,
                                       const TPyxHttpRequest& ARequestInfo,
                                       TPyxHttpReply& AResponseInfo) {
    // With tracing off the node is none, so every SendTrace below it, here and in the service,
    // sends nothing.
    const TPyxTraceNode traceNode = FTraceRequests ? traceRequest(ARequestInfo) : TPyxTraceNode();
    const QString name = ServiceNameFromPath(ARequestInfo);
    // Added before any branch, so banner, 404 and 403 replies carry the version too.
    AResponseInfo.addCustomHeader(QStringLiteral("pyx-version"), pyxFrameworkVersion());
    // Only a path of "/" or nothing gives the empty name; "/?x" names "?x".
    if (name.isEmpty()) {
        AResponseInfo.setStatus(200);
        AResponseInfo.setContentText(pyxBanner());
        return;
    }
    // Lookup is exact and case-sensitive, unlike operation names.
    TPyxService* service = FServices.FindByName(name);
    if (!service) {
        AResponseInfo.setStatus(404);
        AResponseInfo.setContentText(QStringLiteral("Serviço Não Encontrado!"));
        SendTrace(traceNode, QStringLiteral("404"),
                  QStringLiteral("Serviço não encontrado: ") + name);
        return;
    }
    if (!service->Enabled()) {
        AResponseInfo.setStatus(403);
        AResponseInfo.setContentText(QStringLiteral("Serviço Desabilitado!"));
        SendTrace(traceNode, QStringLiteral("403"),
                  QStringLiteral("Serviço desabilitado: ") + name);
        return;
    }
    service->HandleRequest(AContext, ARequestInfo, AResponseInfo, traceNode);
}
