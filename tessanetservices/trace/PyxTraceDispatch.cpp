/*
 * Keeps one process-wide dispatcher that carries trace records from any thread to the current sink
 * on a single background thread. queue appends under the mutex and wakes the thread when the queue
 * turns non-empty. run swaps the whole queue out, writes it outside the lock, then adds to
 * FWritten and wakes flush waiters. FQueued and FWritten count records in and out, which lets
 * flush and setSink wait for earlier records. The thread starts with the first non-null sink.
 */
#include "PyxTraceDispatch.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

class TTraceDispatcher final {
public:
    // run returns only when it wakes with FQuit set and an empty queue, so records still queued
    // are written before the join.
    ~TTraceDispatcher() {
        {
            const std::lock_guard lock(FLock);
            FQuit = true;
        }
        FReady.notify_all();
        if (FThread.joinable())
            FThread.join();
    }

    void setSink(std::shared_ptr<IPyxTraceSink> ASink) {
        // Flushing first delivers the records queued for the old sink to that sink, since run
        // reads FSink only when it takes a batch.
        flush();
        const std::lock_guard lock(FLock);
        FSink = std::move(ASink);
        // FListening is atomic so that senders can check it without taking the mutex before
        // building a record.
        FListening = FSink != nullptr;
        if (FSink && !FThread.joinable())
            FThread = std::thread([this] { run(); });
    }

    void queue(TPyxTraceRecord ARecord) {
        const std::lock_guard lock(FLock);
        if (!FSink)
            return;
        // Counts the drop instead of blocking, so a slow sink never stalls the sender. With 8192
        // records waiting, the next one is counted and discarded.
        if (FQueue.size() >= cTraceQueueCapacity) {
            ++FDropped;
            return;
        }
        FQueue.push_back(std::move(ARecord));
        ++FQueued;
        // Only the change from empty needs a wake-up; while the queue is non-empty, the thread is
        // either writing or already woken.
        if (FQueue.size() == 1)
            FReady.notify_one();
    }

    void flush() {
        std::unique_lock lock(FLock);
        // Waits for the count queued at call time rather than for an empty queue, so records sent
        // later do not lengthen the wait.
        const std::uint64_t target = FQueued;
        FDelivered.wait(lock, [&] { return FWritten >= target; });
    }

    std::uint64_t dropped() {
        const std::lock_guard lock(FLock);
        return FDropped;
    }

    bool listening() const { return FListening.load(std::memory_order_relaxed); }
    std::uint64_t nextId() { return FNextId.fetch_add(1, std::memory_order_relaxed); }

private:
    void run() {
        std::unique_lock lock(FLock);
        for (;;) {
            FReady.wait(lock, [this] { return !FQueue.empty() || FQuit; });
            // An empty queue after waking can only mean FQuit is set.
            if (FQueue.empty())
                return;
            std::vector<TPyxTraceRecord> batch;
            batch.swap(FQueue);
            // The local copy keeps the sink alive through the unlocked write even if setSink
            // replaces FSink meanwhile.
            const std::shared_ptr<IPyxTraceSink> sink = FSink;
            lock.unlock();
            if (sink) {
                try {
                    sink->write(batch);
                } catch (...) {
                    // A failing sink loses nodes, never a request.
                }
            }
            lock.lock();
            // FWritten also advances for batches that threw or had no sink, so flush waits count
            // lost records as delivered.
            FWritten += batch.size();
            FDelivered.notify_all();
        }
    }

    std::mutex FLock;
    std::condition_variable FReady;
    std::condition_variable FDelivered;
    std::vector<TPyxTraceRecord> FQueue;
    std::shared_ptr<IPyxTraceSink> FSink;
    std::atomic<bool> FListening{false};
    std::atomic<std::uint64_t> FNextId{1};
    std::uint64_t FQueued = 0;
    std::uint64_t FWritten = 0;
    std::uint64_t FDropped = 0;
    bool FQuit = false;
    std::thread FThread;
};

TTraceDispatcher& dispatcher() {
    // A function-local static, built on first use with thread-safe initialization.
    static TTraceDispatcher instance;
    return instance;
}

} // namespace

void setPyxTraceSink(std::shared_ptr<IPyxTraceSink> ASink) {
    dispatcher().setSink(std::move(ASink));
}

void flushPyxTrace() {
    dispatcher().flush();
}

std::uint64_t droppedPyxTraceNodes() {
    return dispatcher().dropped();
}

bool pyxTraceListening() {
    return dispatcher().listening();
}

std::uint64_t nextPyxTraceId() {
    return dispatcher().nextId();
}

void queuePyxTraceRecord(TPyxTraceRecord ARecord) {
    dispatcher().queue(std::move(ARecord));
}
