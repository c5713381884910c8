#include "HttpEngine.h"

#include "HttpConnection.h"
#include "SystemError.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <vector>

TPyxHttpEngine::TPyxHttpEngine(IPyxHttpHandler& AHandler, TPyxHttpServerSettings ASettings)
    : FHandler(AHandler)
    , FSettings(std::move(ASettings))
    , FListen(FSettings.FPort, FSettings.FScope)
    , FPool([this](int AFd, const TPyxHttpContext& AContext,
                   const TPyxConnectionPool::TEnterHandling& AEnterHandling) {
        TPyxHttpConnection(AFd, AContext, FHandler, FSettings).run(AEnterHandling);
    }) {
    // Accepted sockets inherit it: a client that does not read its reply holds its
    // thread no longer than one that does not send its request.
    timeval sendTimeout{};
    sendTimeout.tv_sec = static_cast<time_t>(FSettings.FRequestTimeout.count() / 1000);
    sendTimeout.tv_usec =
        static_cast<suseconds_t>((FSettings.FRequestTimeout.count() % 1000) * 1000);
    for (const TFileDescriptor& socket : FListen.sockets())
        ::setsockopt(socket.fd(), SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
    if (const int error = FWake.open(); error != 0)
        throw TSystemError(
            error, QStringLiteral("Não foi possível abrir a porta %1").arg(FSettings.FPort));
    FAcceptor = std::thread([this] {
        try {
            acceptLoop();
        } catch (...) {
            // Nothing leaves the accept thread; connections in progress go on.
        }
    });
}

TPyxHttpEngine::~TPyxHttpEngine() {
    FStopping = true;
    FWake.wake();
    FAcceptor.join();
    FListen.stopListening();
    FPool.stop(FSettings.FStopGrace);
}

void TPyxHttpEngine::acceptLoop() {
    std::vector<pollfd> watched;
    for (const TFileDescriptor& socket : FListen.sockets())
        watched.push_back(pollfd{socket.fd(), POLLIN, 0});
    watched.push_back(pollfd{FWake.fd(), POLLIN, 0});
    while (!FStopping) {
        if (::poll(watched.data(), watched.size(), -1) < 0)
            continue;
        if (FStopping)
            break;
        for (std::size_t i = 0; i + 1 < watched.size(); ++i) {
            if (watched[i].revents == 0)
                continue;
            try {
                acceptFrom(watched[i].fd);
            } catch (...) {
                // A connection that cannot be taken (no memory) is dropped; accepting goes on.
            }
        }
    }
}

void TPyxHttpEngine::acceptFrom(int AListenFd) {
    // Everything waiting, so that a burst of connections costs one poll.
    for (;;) {
        TFileDescriptor socket(::accept4(AListenFd, nullptr, nullptr, SOCK_CLOEXEC));
        if (!socket.valid()) {
            // Out of descriptors or memory: give the connections a moment to end.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                ::poll(nullptr, 0, 50);
            return;
        }
        if (FPool.active() >= FSettings.FMaxConnections) {
            refuse(std::move(socket));
            continue;
        }
        FPool.submit(std::move(socket),
                     TPyxHttpContext{FNextConnectionId++, std::chrono::steady_clock::now()});
    }
}

void TPyxHttpEngine::refuse(TFileDescriptor ASocket) {
    const std::string reply = ownHttpReply(503, FSettings);
    // Never let a refusal hold up the accept thread.
    [[maybe_unused]] const ssize_t sent =
        ::send(ASocket.fd(), reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(ASocket.fd(), SHUT_WR);
    char sink[4096];
    while (::recv(ASocket.fd(), sink, sizeof sink, MSG_DONTWAIT) > 0) {
    }
}
