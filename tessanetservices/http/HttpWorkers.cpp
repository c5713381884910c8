#include "HttpWorkers.h"

#include "Exception.h"
#include "SystemError.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>

namespace {

constexpr int cFirstThreads = 2;
constexpr int cKeepThreads = 4;
constexpr std::chrono::milliseconds cIdleRetire{30000};

void cut(const TFileDescriptor& ASocket) {
    if (ASocket.valid())
        ::shutdown(ASocket.fd(), SHUT_RDWR);
}

// One epoll set per thread, so that a connection wakes one waiting thread
// (EPOLLEXCLUSIVE) while the wake pipe wakes them all.
TFileDescriptor waitSet(const TPyxListenSockets& AListen, int AWakeFd) {
    TFileDescriptor epoll(::epoll_create1(EPOLL_CLOEXEC));
    if (!epoll.valid())
        return epoll;
    for (const TFileDescriptor& socket : AListen.sockets()) {
        epoll_event event{};
        event.events = EPOLLIN | EPOLLEXCLUSIVE;
        event.data.fd = socket.fd();
        if (::epoll_ctl(epoll.fd(), EPOLL_CTL_ADD, socket.fd(), &event) != 0)
            return {};
    }
    epoll_event wake{};
    wake.events = EPOLLIN;
    wake.data.fd = AWakeFd;
    if (::epoll_ctl(epoll.fd(), EPOLL_CTL_ADD, AWakeFd, &wake) != 0)
        return {};
    return epoll;
}

} // namespace

TPyxHttpWorkers::TPyxHttpWorkers(const TPyxListenSockets& AListen, int AMaxConnections,
                                 TServe AServe, TRefuse ARefuse)
    : FListen(AListen)
    , FMaxConnections(AMaxConnections)
    , FServe(std::move(AServe))
    , FRefuse(std::move(ARefuse)) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        throw TSystemError(errno, QStringLiteral("Não foi possível iniciar o servidor HTTP"));
    FWakeRead.reset(fds[0]);
    FWakeWrite.reset(fds[1]);
}

TPyxHttpWorkers::~TPyxHttpWorkers() {
    stop(std::chrono::milliseconds(0));
}

void TPyxHttpWorkers::start() {
    const std::lock_guard lock(FLock);
    for (int i = 0; i < cFirstThreads; ++i)
        startWorker();
    if (FThreads == 0)
        throw Exception(QStringLiteral("Não foi possível iniciar as threads do servidor HTTP."));
}

void TPyxHttpWorkers::startWorker() {
    TWorker& worker = FWorkers.emplace_back();
    try {
        worker.FThread = std::thread([this, &worker] { work(worker); });
        ++FThreads;
        ++FIdle;
    } catch (...) {
        // No thread to be had now: those running take the next connections.
        FWorkers.pop_back();
    }
}

std::list<TPyxHttpWorkers::TWorker> TPyxHttpWorkers::takeRetired() {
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

void TPyxHttpWorkers::work(TWorker& AWorker) {
    const TFileDescriptor epoll = waitSet(FListen, FWakeRead.fd());
    try {
        while (epoll.valid() && waitAndServe(epoll.fd(), AWorker)) {
        }
    } catch (...) {
        // Nothing leaves a connection's thread.
    }
    const std::lock_guard lock(FLock);
    if (!AWorker.FDone)
        retire(AWorker);
}

void TPyxHttpWorkers::retire(TWorker& AWorker) {
    --FThreads;
    --FIdle;
    ++FRetired;
    AWorker.FDone = true;
}

bool TPyxHttpWorkers::waitAndServe(int AEpoll, TWorker& AWorker) {
    if (FStopping)
        return false;
    std::array<epoll_event, 4> events;
    const int ready = ::epoll_wait(AEpoll, events.data(), static_cast<int>(events.size()),
                                   static_cast<int>(cIdleRetire.count()));
    if (ready < 0)
        return errno == EINTR;
    if (ready == 0) {
        // Idle for long: the thread ends unless it is among the last, decided under
        // the lock so that two threads never both take the last idle place away.
        const std::lock_guard lock(FLock);
        if (FThreads <= cKeepThreads || FIdle <= 1)
            return true;
        retire(AWorker);
        return false;
    }
    for (int i = 0; i < ready; ++i) {
        if (events[static_cast<std::size_t>(i)].data.fd == FWakeRead.fd())
            return false;
    }
    serveOne(events[0].data.fd);
    return true;
}

void TPyxHttpWorkers::serveOne(int AListenFd) {
    TFileDescriptor socket(::accept4(AListenFd, nullptr, nullptr, SOCK_CLOEXEC));
    if (!socket.valid()) {
        // Another thread was quicker (EAGAIN), or out of descriptors or memory: then
        // give the connections a moment to end.
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
            ::poll(nullptr, 0, 50);
        return;
    }
    const TPyxHttpContext context{FNextConnectionId++, std::chrono::steady_clock::now()};
    std::list<TWorker> retired;
    std::list<TSlot>::iterator slot;
    bool refused = false;
    {
        const std::lock_guard lock(FLock);
        if (FStopping)
            return;
        if (FActive.load() >= FMaxConnections) {
            refused = true;
        } else {
            --FIdle;
            ++FActive;
            slot = FSlots.emplace(FSlots.end());
            slot->FSocket = std::move(socket);
            retired = takeRetired();
            // Someone must be waiting for the next connection.
            if (FIdle == 0)
                startWorker();
        }
    }
    for (TWorker& worker : retired)
        worker.FThread.join();
    if (refused) {
        FRefuse(socket.fd());
        return;
    }
    try {
        FServe(slot->FSocket.fd(), context, [this, &slot] { return enterHandling(*slot); });
    } catch (...) {
        // The connection just closes.
    }
    TFileDescriptor finished;
    {
        const std::lock_guard lock(FLock);
        // Out of the list before it closes: stop() never cuts a descriptor number that
        // has been given to another file since.
        finished = std::move(slot->FSocket);
        FSlots.erase(slot);
        --FActive;
        ++FIdle;
        if (FSlots.empty())
            FDrained.notify_all();
    }
}

bool TPyxHttpWorkers::enterHandling(TSlot& ASlot) {
    // Without the lock: stop() sets FStopping before it reads FHandling, this sets
    // FHandling before it reads FStopping, so at least one of the two sees the other.
    ASlot.FHandling = true;
    return !FStopping;
}

void TPyxHttpWorkers::wakeAll() {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(FWakeWrite.fd(), &byte, 1);
}

void TPyxHttpWorkers::stop(std::chrono::milliseconds AGrace) {
    std::list<TWorker> workers;
    {
        std::unique_lock lock(FLock);
        FStopping = true;
        for (const TSlot& slot : FSlots) {
            if (!slot.FHandling)
                cut(slot.FSocket);
        }
        // The pipe stays readable: every thread that waits, or will, sees it.
        wakeAll();
        FDrained.wait_for(lock, AGrace, [this] { return FSlots.empty(); });
        for (const TSlot& slot : FSlots)
            cut(slot.FSocket);
        workers.splice(workers.end(), FWorkers);
    }
    for (TWorker& worker : workers)
        worker.FThread.join();
}
