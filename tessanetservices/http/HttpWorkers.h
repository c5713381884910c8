#pragma once

#include "FileDescriptor.h"
#include "HttpHandler.h"
#include "HttpListener.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

// Threads that each take a connection from the listening sockets and serve it, from
// its first byte to its close, one at a time. Idle threads wait on the sockets and a
// new connection wakes one of them, not all; the one that takes the last idle place
// starts another thread, so a connection never waits for a busy one. Past the
// connection cap the thread that accepts answers with the refusal and closes. Threads
// idle for a while end.
class TPyxHttpWorkers final {
public:
    using TEnterHandling = std::function<bool()>;
    using TServe = std::function<void(int AFd, const TPyxHttpContext& AContext,
                                      const TEnterHandling& AEnterHandling)>;
    using TRefuse = std::function<void(int AFd)>;

    TPyxHttpWorkers(const TPyxListenSockets& AListen, int AMaxConnections, TServe AServe,
                    TRefuse ARefuse);
    ~TPyxHttpWorkers();
    TPyxHttpWorkers(const TPyxHttpWorkers&) = delete;
    TPyxHttpWorkers& operator=(const TPyxHttpWorkers&) = delete;

    // Starts the first threads; raises Exception when none can start.
    void start();
    // Connections taken and not yet closed.
    int active() const { return FActive.load(); }
    // Idle threads end at once; connections still being read are cut; those being
    // handled get AGrace to finish before their sockets are cut too. Returns when every
    // thread has ended.
    void stop(std::chrono::milliseconds AGrace);

private:
    struct TSlot {
        TFileDescriptor FSocket;
        std::atomic<bool> FHandling{false};
    };
    struct TWorker {
        std::thread FThread;
        bool FDone = false;
    };

    void work(TWorker& AWorker);
    // False when the thread is to end.
    bool waitAndServe(int AEpoll, TWorker& AWorker);
    // Under the lock: the thread leaves the counts.
    void retire(TWorker& AWorker);
    void serveOne(int AListenFd);
    bool enterHandling(TSlot& ASlot);
    // Under the lock.
    void startWorker();
    std::list<TWorker> takeRetired();
    void wakeAll();

    const TPyxListenSockets& FListen;
    const int FMaxConnections;
    TServe FServe;
    TRefuse FRefuse;
    TFileDescriptor FWakeRead;
    TFileDescriptor FWakeWrite;
    std::mutex FLock;
    std::condition_variable FDrained;
    std::list<TSlot> FSlots;
    std::list<TWorker> FWorkers;
    int FThreads = 0;
    int FIdle = 0;
    int FRetired = 0;
    std::atomic<bool> FStopping{false};
    std::atomic<int> FActive{0};
    std::atomic<std::uint64_t> FNextConnectionId{1};
};
