#pragma once

#include "RemoteClass.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class TRemoteServer;
class TTcpListener;

// What a server needs of a transport: open with the classes to serve, close.
class IRemoteTransport {
public:
    virtual ~IRemoteTransport() = default;
    // Raises Exception when the transport cannot open; it is then closed.
    virtual void open(std::shared_ptr<const TServerClassRegistry> ARegistry) = 0;
    // Closes live sessions too and waits for their threads; no-op when closed.
    virtual void close() = 0;
};

// A server class entry: provides the class through OnGetClass, called at every start.
class TServerClass final {
public:
    explicit TServerClass(TRemoteServer& AServer);
    ~TServerClass();
    TServerClass(const TServerClass&) = delete;
    TServerClass& operator=(const TServerClass&) = delete;

    std::function<TServerClassDef()> OnGetClass;

private:
    TRemoteServer& FServer;
};

// The remote-method server: starts and stops its transports with the classes
// of its server class entries. Does not start by itself. Transports and class
// entries register with it on construction and must not outlive it.
class TRemoteServer final {
public:
    TRemoteServer();
    ~TRemoteServer();
    TRemoteServer(const TRemoteServer&) = delete;
    TRemoteServer& operator=(const TRemoteServer&) = delete;

    bool AutoStart = false;

    // Readable at any time from any thread.
    bool Started() const { return FStarted.load(); }
    // Opens every transport; on failure raises the transport's Exception and stays stopped.
    void Start();
    // Closes every transport with its live sessions; no-op when stopped.
    void Stop();

    void addTransport(IRemoteTransport* ATransport);
    void removeTransport(IRemoteTransport* ATransport);
    void addClass(TServerClass* AClass);
    void removeClass(TServerClass* AClass);

private:
    std::mutex FLock;
    std::vector<IRemoteTransport*> FTransports;
    std::vector<TServerClass*> FClasses;
    std::vector<IRemoteTransport*> FOpen;
    std::atomic<bool> FStarted{false};
};

// A transport filter with its "Name=Value" properties.
struct TTransportFilter {
    QString FFilterId;
    QStringList FProperties;
};

// The TCP transport: one session per connection, each on a thread of its own,
// listening on every local IPv4 and IPv6 address.
class TTCPServerTransport final : public IRemoteTransport {
public:
    explicit TTCPServerTransport(TRemoteServer& AServer);
    ~TTCPServerTransport() override;
    TTCPServerTransport(const TTCPServerTransport&) = delete;
    TTCPServerTransport& operator=(const TTCPServerTransport&) = delete;

    // Read at open; 0 lets the system choose.
    void setPort(int APort) { FPort = APort; }
    int port() const { return FPort; }
    // The port listened on while open, else 0.
    int boundPort() const { return FBoundPort.load(); }

    // Only "ZLibCompression" is known; its property "CompressMoreThan" sets the
    // size above which sent messages are compressed. Without it nothing is.
    QList<TTransportFilter>& filters() { return FFilters; }
    void addFilter(const QString& AFilterId, const QStringList& AProperties = {});

    void setMaxSessions(int AMaxSessions) { FMaxSessions = AMaxSessions; }
    int maxSessions() const { return FMaxSessions; }
    // Sessions from one peer address; connections beyond get the busy reply.
    void setMaxSessionsPerPeer(int AMaxSessions) { FMaxSessionsPerPeer = AMaxSessions; }
    int maxSessionsPerPeer() const { return FMaxSessionsPerPeer; }
    // Bytes of messages held at once over every session; a request beyond gets the busy reply.
    void setInFlightBudget(std::size_t ABytes) { FInFlightBudget = ABytes; }
    std::size_t bytesInFlight() const;
    // How long a begun frame may go without a byte before the session is closed.
    void setFrameTimeout(std::chrono::milliseconds ATimeout) { FFrameTimeout = ATimeout; }
    int activeSessions() const;

    void open(std::shared_ptr<const TServerClassRegistry> ARegistry) override;
    void close() override;

private:
    std::size_t compressMoreThan() const;

    TRemoteServer& FServer;
    int FPort = 0;
    QList<TTransportFilter> FFilters;
    int FMaxSessions = 256;
    int FMaxSessionsPerPeer = 32;
    std::size_t FInFlightBudget = 256 * 1024 * 1024;
    std::chrono::milliseconds FFrameTimeout{30000};
    std::atomic<int> FBoundPort{0};
    std::unique_ptr<TTcpListener> FListener;
};
