#pragma once

#include "FileDescriptor.h"
#include "HttpHandler.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

// Threads that each serve one connection at a time, from its first byte to its
// close. A connection never waits for a thread: a new one starts when none is free;
// threads idle for a while end.
class TPyxConnectionPool final {
public:
    using TEnterHandling = std::function<bool()>;
    using TServe = std::function<void(int AFd, const TPyxHttpContext& AContext,
                                      const TEnterHandling& AEnterHandling)>;

    explicit TPyxConnectionPool(TServe AServe);
    ~TPyxConnectionPool();
    TPyxConnectionPool(const TPyxConnectionPool&) = delete;
    TPyxConnectionPool& operator=(const TPyxConnectionPool&) = delete;

    // Connections taken and not yet closed.
    int active() const { return FActive.load(); }
    void submit(TFileDescriptor ASocket, const TPyxHttpContext& AContext);
    // Connections still being read are cut at once; those being handled get AGrace to
    // finish before their sockets are cut too. Returns when every thread has ended.
    void stop(std::chrono::milliseconds AGrace);

private:
    struct TSlot {
        TFileDescriptor FSocket;
        TPyxHttpContext FContext;
        std::atomic<bool> FHandling{false};
    };
    struct TWorker {
        std::thread FThread;
        bool FDone = false;
    };
    using TSlotRef = std::list<TSlot>::iterator;

    // Under the lock, for the connection just queued.
    void startWorker();
    void work(TWorker& AWorker);
    void serve(TSlot& ASlot);
    bool enterHandling(TSlot& ASlot);
    std::list<TWorker> takeRetired();

    TServe FServe;
    std::mutex FLock;
    std::condition_variable FWork;
    std::condition_variable FDrained;
    std::list<TSlot> FSlots;
    std::deque<TSlotRef> FQueue;
    std::list<TWorker> FWorkers;
    int FThreads = 0;
    int FBusy = 0;
    int FRetired = 0;
    std::atomic<bool> FStopping{false};
    std::atomic<int> FActive{0};
};
