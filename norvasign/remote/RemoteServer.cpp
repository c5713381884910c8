/*
 * Ties a server to its transports and class entries. Both register in their constructors and
 * unregister in their destructors, under the server's one mutex. Start asks every class entry for
 * its definition, builds one shared registry and opens each transport with it, rolling back those
 * already opened if one fails. Stop closes them newest first. The TCP transport turns its filter
 * list into a compression threshold and owns a listener only while open.
 */
#include "RemoteServer.h"

#include "Exception.h"
#include "RemoteFrame.h"
#include "RemoteTcpListener.h"

#include <algorithm>
#include <limits>

namespace {

const QString cZLibCompression = QStringLiteral("ZLibCompression");
const QString cCompressMoreThan = QStringLiteral("CompressMoreThan");

} // namespace

TServerClass::TServerClass(TRemoteServer& AServer)
    : FServer(AServer) {
    FServer.addClass(this);
}

TServerClass::~TServerClass() {
    FServer.removeClass(this);
}

TRemoteServer::TRemoteServer() = default;

TRemoteServer::~TRemoteServer() {
    Stop();
}

void TRemoteServer::Start() {
    const std::lock_guard lock(FLock);
    if (FStarted)
        return;
    // Every class definition is gathered before any transport opens, so a missing OnGetClass
    // throws with nothing to undo.
    std::vector<TServerClassDef> classes;
    for (TServerClass* entry : FClasses) {
        if (!entry->OnGetClass)
            throw Exception(QStringLiteral("[Servidor Remoto] Classe do servidor não informada."));
        classes.push_back(entry->OnGetClass());
    }
    auto registry = std::make_shared<const TServerClassRegistry>(std::move(classes));
    try {
        for (IRemoteTransport* transport : FTransports) {
            transport->open(registry);
            FOpen.push_back(transport);
        }
    } catch (...) {
        // Transports opened so far are closed in reverse order and the error is rethrown, so
        // FStarted stays false.
        for (auto it = FOpen.rbegin(); it != FOpen.rend(); ++it)
            (*it)->close();
        FOpen.clear();
        throw;
    }
    FStarted = true;
}

void TRemoteServer::Stop() {
    const std::lock_guard lock(FLock);
    FStarted = false;
    for (auto it = FOpen.rbegin(); it != FOpen.rend(); ++it)
        (*it)->close();
    FOpen.clear();
}

void TRemoteServer::addTransport(IRemoteTransport* ATransport) {
    const std::lock_guard lock(FLock);
    FTransports.push_back(ATransport);
}

void TRemoteServer::removeTransport(IRemoteTransport* ATransport) {
    const std::lock_guard lock(FLock);
    // The transport is closed only if this server had opened it; std::erase returns the count
    // removed.
    if (std::erase(FOpen, ATransport) > 0)
        ATransport->close();
    std::erase(FTransports, ATransport);
}

void TRemoteServer::addClass(TServerClass* AClass) {
    const std::lock_guard lock(FLock);
    FClasses.push_back(AClass);
}

void TRemoteServer::removeClass(TServerClass* AClass) {
    const std::lock_guard lock(FLock);
    std::erase(FClasses, AClass);
}

TTCPServerTransport::TTCPServerTransport(TRemoteServer& AServer)
    : FServer(AServer) {
    FServer.addTransport(this);
}

TTCPServerTransport::~TTCPServerTransport() {
    FServer.removeTransport(this);
    // If the transport was open, removeTransport has already closed it; close only resets the
    // listener, so calling it again does nothing more.
    close();
}

void TTCPServerTransport::addFilter(const QString& AFilterId, const QStringList& AProperties) {
    FFilters.append({AFilterId, AProperties});
}

int TTCPServerTransport::activeSessions() const {
    return FListener ? FListener->activeSessions() : 0;
}

std::size_t TTCPServerTransport::bytesInFlight() const {
    return FListener ? FListener->bytesInFlight() : 0;
}

// With no filters the result is the largest size_t, which no message exceeds. A ZLibCompression
// filter without properties gives cDefaultCompressMoreThan, and each property overrides it, the
// last one winning. For example " compressmorethan = 2048 " is trimmed and matched
// case-insensitively to give 2048, while "Level=5", a text without '=', or "CompressMoreThan=-1"
// throws.
std::size_t TTCPServerTransport::compressMoreThan() const {
    std::size_t threshold = std::numeric_limits<std::size_t>::max();
    for (const TTransportFilter& filter : FFilters) {
        if (filter.FFilterId != cZLibCompression)
            throw Exception(
                QStringLiteral("[Servidor Remoto] Filtro de transporte desconhecido: %1")
                    .arg(filter.FFilterId));
        threshold = cDefaultCompressMoreThan;
        for (const QString& property : filter.FProperties) {
            const qsizetype equals = property.indexOf(u'=');
            const QString name = property.left(equals).trimmed();
            if (equals < 0 || name.compare(cCompressMoreThan, Qt::CaseInsensitive) != 0)
                throw Exception(
                    QStringLiteral("[Servidor Remoto] Propriedade desconhecida do filtro %1: %2")
                        .arg(cZLibCompression, property));
            bool ok = false;
            const qlonglong value = property.mid(equals + 1).trimmed().toLongLong(&ok);
            if (!ok || value < 0)
                throw Exception(QStringLiteral("[Servidor Remoto] Valor inválido no filtro %1: %2")
                                    .arg(cZLibCompression, property));
            threshold = static_cast<std::size_t>(value);
        }
    }
    return threshold;
}

void TTCPServerTransport::open(std::shared_ptr<const TServerClassRegistry> ARegistry) {
    if (FListener)
        return;
    // compressMoreThan runs first, so a bad filter throws before any socket is opened.
    const TTcpSessionSettings settings{compressMoreThan(), FMaxSessions, FMaxSessionsPerPeer,
                                       FFrameTimeout, FInFlightBudget};
    FListener = std::make_unique<TTcpListener>(FPort, std::move(ARegistry), settings);
    // When FPort is 0 the system picks the port, and this is where the chosen one becomes visible.
    FBoundPort = FListener->port();
}

void TTCPServerTransport::close() {
    FListener.reset();
    FBoundPort = 0;
}
