#include "HttpConnectionPool.h"

#include <sys/socket.h>

namespace {

constexpr std::chrono::seconds cIdleRetire{30};
constexpr int cKeepThreads = 4;

void cut(const TFileDescriptor& ASocket) {
    if (ASocket.valid())
        ::shutdown(ASocket.fd(), SHUT_RDWR);
}

} // namespace

TPyxConnectionPool::TPyxConnectionPool(TServe AServe)
    : FServe(std::move(AServe)) {}

TPyxConnectionPool::~TPyxConnectionPool() {
    stop(std::chrono::milliseconds(0));
}

std::list<TPyxConnectionPool::TWorker> TPyxConnectionPool::takeRetired() {
    std::list<TWorker> retired;
    if (FRetired == 0)
        return retired;
    FRetired = 0;
    for (auto it = FWorkers.begin(); it != FWorkers.end();) {
        const auto current = it++;
        if (current->FDone)
            retired.splice(retired.end(), FWorkers, current);
    }
    return retired;
}

void TPyxConnectionPool::submit(TFileDescriptor ASocket, const TPyxHttpContext& AContext) {
    std::list<TWorker> retired;
    bool wakeOne = false;
    {
        const std::lock_guard lock(FLock);
        retired = takeRetired();
        if (!FStopping) {
            TSlot& slot = FSlots.emplace_back();
            slot.FSocket = std::move(ASocket);
            slot.FContext = AContext;
            ++FActive;
            FQueue.push_back(std::prev(FSlots.end()));
            wakeOne = FThreads - FBusy >= static_cast<int>(FQueue.size());
            if (!wakeOne)
                startWorker();
        }
    }
    // Outside the lock, so that the woken thread does not block on it at once.
    if (wakeOne)
        FWork.notify_one();
    for (TWorker& worker : retired)
        worker.FThread.join();
}

void TPyxConnectionPool::startWorker() {
    TWorker& worker = FWorkers.emplace_back();
    try {
        worker.FThread = std::thread([this, &worker] { work(worker); });
        ++FThreads;
    } catch (...) {
        // No thread to be had: the connection just queued is dropped, the server goes on.
        FWorkers.pop_back();
        FQueue.pop_back();
        FSlots.pop_back();
        --FActive;
    }
}

void TPyxConnectionPool::work(TWorker& AWorker) {
    std::unique_lock lock(FLock);
    for (;;) {
        if (FQueue.empty()) {
            if (FStopping)
                break;
            const bool woken =
                FWork.wait_for(lock, cIdleRetire, [this] { return !FQueue.empty() || FStopping; });
            if (!woken && FThreads > cKeepThreads)
                break;
            continue;
        }
        const TSlotRef slot = FQueue.front();
        FQueue.pop_front();
        ++FBusy;
        lock.unlock();
        serve(*slot);
        lock.lock();
        --FBusy;
        // Out of the list before it closes, so that stop() never cuts a descriptor
        // number that has been given to another file since; closed without the lock.
        TFileDescriptor finished = std::move(slot->FSocket);
        FSlots.erase(slot);
        --FActive;
        if (FSlots.empty())
            FDrained.notify_all();
        lock.unlock();
        finished.reset();
        lock.lock();
    }
    --FThreads;
    ++FRetired;
    AWorker.FDone = true;
}

void TPyxConnectionPool::serve(TSlot& ASlot) {
    try {
        FServe(ASlot.FSocket.fd(), ASlot.FContext, [this, &ASlot] { return enterHandling(ASlot); });
    } catch (...) {
        // Nothing leaves a connection's thread; the connection just closes.
    }
}

bool TPyxConnectionPool::enterHandling(TSlot& ASlot) {
    // Without the lock: stop() sets FStopping before it reads FHandling, this sets
    // FHandling before it reads FStopping, so at least one of the two sees the other.
    ASlot.FHandling = true;
    return !FStopping;
}

void TPyxConnectionPool::stop(std::chrono::milliseconds AGrace) {
    std::list<TWorker> workers;
    {
        std::unique_lock lock(FLock);
        FStopping = true;
        for (const TSlot& slot : FSlots) {
            if (!slot.FHandling)
                cut(slot.FSocket);
        }
        FWork.notify_all();
        FDrained.wait_for(lock, AGrace, [this] { return FSlots.empty(); });
        for (const TSlot& slot : FSlots)
            cut(slot.FSocket);
        workers.splice(workers.end(), FWorkers);
    }
    for (TWorker& worker : workers)
        worker.FThread.join();
}
