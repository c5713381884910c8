#pragma once

#include "RemoteClass.h"
#include "RemoteFrame.h"
#include "RemoteSocket.h"
#include "WakePipe.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

struct TTcpSessionSettings {
    std::size_t FCompressMoreThan;
    int FMaxSessions;
    // Sessions one peer address may hold, so that one machine cannot take them all.
    int FMaxSessionsPerPeer;
    std::chrono::milliseconds FFrameTimeout;
    // Bytes of messages held at once over all sessions; a request beyond it is refused busy.
    std::size_t FInFlightBudget = cDefaultInFlightBudget;
};

// A listening socket with its accept thread and one thread per session. Open
// from construction to destruction; destruction closes every session and
// waits for its thread.
class TTcpListener final {
public:
    // Raises Exception with the socket layer's message when it cannot listen.
    TTcpListener(int APort, std::shared_ptr<const TServerClassRegistry> ARegistry,
                 TTcpSessionSettings ASettings);
    ~TTcpListener();
    TTcpListener(const TTcpListener&) = delete;
    TTcpListener& operator=(const TTcpListener&) = delete;

    int port() const { return FPort; }
    int activeSessions() const { return FActive.load(); }
    std::size_t bytesInFlight() const { return FBudget.used(); }

private:
    struct TSession {
        TFileDescriptor FSocket;
        std::thread FThread;
        std::string FPeer;
        std::atomic<bool> FDone{false};
    };

    void acceptLoop();
    void startSession(TFileDescriptor ASocket, std::string APeer);
    void sendBusy(int AFd, const QString& AText) const;
    void serve(TSession& ASession);
    void runSession(int AFd);
    void reapFinished();
    // Under FLock.
    void leavePeer(const std::string& APeer);

    std::shared_ptr<const TServerClassRegistry> FRegistry;
    TTcpSessionSettings FSettings;
    TByteBudget FBudget;
    TFileDescriptor FListen;
    TWakePipe FWake;
    int FPort = 0;
    std::mutex FLock;
    std::list<std::unique_ptr<TSession>> FSessions;
    std::map<std::string, int> FPeerSessions;
    std::atomic<int> FActive{0};
    std::atomic<bool> FStopping{false};
    std::thread FAcceptor;
};
