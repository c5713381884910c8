#pragma once

#include "RemoteClass.h"
#include "RemoteSocket.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

struct TTcpSessionSettings {
    std::size_t FCompressMoreThan;
    int FMaxSessions;
    std::chrono::milliseconds FFrameTimeout;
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

private:
    struct TSession {
        TFileDescriptor FSocket;
        std::thread FThread;
        std::atomic<bool> FDone{false};
    };

    void acceptLoop();
    void startSession(TFileDescriptor ASocket);
    void serve(TSession& ASession);
    void runSession(int AFd);
    void reapFinished();
    void wake();

    std::shared_ptr<const TServerClassRegistry> FRegistry;
    TTcpSessionSettings FSettings;
    TFileDescriptor FListen;
    TFileDescriptor FWakeRead;
    TFileDescriptor FWakeWrite;
    int FPort = 0;
    std::mutex FLock;
    std::list<std::unique_ptr<TSession>> FSessions;
    std::atomic<int> FActive{0};
    std::atomic<bool> FStopping{false};
    std::thread FAcceptor;
};
