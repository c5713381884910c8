/*
 * Runs the TCP side of the server. The constructor binds a listening socket, opens a wake pipe and
 * starts an accept thread that polls both. Each accepted connection is checked against the total
 * and per-peer limits, then gets a TSession in FSessions and a thread running serve and runSession
 * until the peer leaves or a frame breaks. A finishing session marks itself done and writes to the
 * wake pipe so the acceptor joins and frees it. FLock guards FSessions, FPeerSessions and the
 * closing of session sockets, while FActive and FBudget are shared by every session.
 */
#include "RemoteTcpListener.h"

#include "Exception.h"
#include "RemoteFrame.h"
#include "RemoteRpc.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>

namespace {

constexpr std::chrono::milliseconds cCloseLinger{1000};

[[noreturn]] void raiseSocketError(int APort, int AErrno) {
    throw Exception(QStringLiteral("[Servidor Remoto] Não foi possível abrir a porta %1.\r%2")
                        .arg(APort)
                        .arg(systemErrorText(AErrno)));
}

// Every local IPv6 and IPv4 address through one dual-stack socket; IPv4 alone
// where the system has no IPv6.
TFileDescriptor listenOn(int APort) {
    // IPV6_V6ONLY off lets IPv4 clients arrive as mapped addresses on the same socket;
    // SO_REUSEADDR lets a restart rebind a port whose old connections are still in TIME_WAIT.
    TFileDescriptor socket(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int one = 1;
    const int zero = 0;
    if (socket.valid()) {
        ::setsockopt(socket.fd(), IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
        ::setsockopt(socket.fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_any;
        address.sin6_port = htons(static_cast<uint16_t>(APort));
        if (::bind(socket.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            raiseSocketError(APort, errno);
    } else if (errno == EAFNOSUPPORT) {
        // Only a missing IPv6 family falls back to IPv4; any other socket failure is reported.
        socket.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!socket.valid())
            raiseSocketError(APort, errno);
        ::setsockopt(socket.fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        address.sin_port = htons(static_cast<uint16_t>(APort));
        if (::bind(socket.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            raiseSocketError(APort, errno);
    } else {
        raiseSocketError(APort, errno);
    }
    if (::listen(socket.fd(), SOMAXCONN) != 0)
        raiseSocketError(APort, errno);
    return socket;
}

// Gives the port actually bound, which differs from the one asked for when 0 was passed; 0 when
// getsockname fails.
int boundPortOf(int AFd) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (::getsockname(AFd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return 0;
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

// The peer's address as text; an IPv4 peer reaching the dual-stack socket counts
// as that IPv4 address.
std::string peerText(const sockaddr_storage& AAddress) {
    char text[INET6_ADDRSTRLEN] = {};
    if (AAddress.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(AAddress);
        if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr))
            ::inet_ntop(AF_INET, &v6.sin6_addr.s6_addr[12], text, sizeof text);
        else
            ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    } else if (AAddress.ss_family == AF_INET) {
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(AAddress).sin_addr, text,
                    sizeof text);
    }
    return text;
}

} // namespace

TTcpListener::TTcpListener(int APort, std::shared_ptr<const TServerClassRegistry> ARegistry,
                           TTcpSessionSettings ASettings)
    : FRegistry(std::move(ARegistry))
    , FSettings(ASettings)
    , FBudget(ASettings.FInFlightBudget) {
    // Checked before any socket exists, since a larger number would wrap in the uint16_t cast:
    // 70000 would bind port 4464.
    if (APort < 0 || APort > 65535)
        throw Exception(
            QStringLiteral("[Servidor Remoto] Não foi possível abrir a porta %1.\rPorta inválida.")
                .arg(APort));
    FListen = listenOn(APort);
    FPort = boundPortOf(FListen.fd());
    if (const int error = FWake.open(); error != 0)
        raiseSocketError(APort, error);
    // The thread starts last, so an exception from any earlier step leaves no thread to join.
    FAcceptor = std::thread([this] {
        try {
            acceptLoop();
        } catch (...) {
            // Nothing may leave a thread; the sessions already running go on.
        }
    });
}

TTcpListener::~TTcpListener() {
    FStopping = true;
    FWake.wake();
    // FStopping was set before the wake, so the acceptor leaves its loop once poll returns. With
    // it joined, no session is added or reaped any more, and the list can be walked without racing
    // it.
    FAcceptor.join();
    FListen.reset();
    {
        const std::lock_guard lock(FLock);
        // Shutdown runs under FLock because serve resets each socket under the same lock, so a
        // descriptor is never shut down after it has closed. The shutdown makes a session's
        // blocked recv return 0, which ends its thread.
        for (auto& session : FSessions) {
            if (session->FSocket.valid())
                ::shutdown(session->FSocket.fd(), SHUT_RDWR);
        }
    }
    // Only this thread touches the list now that the acceptor is gone.
    for (auto& session : FSessions)
        session->FThread.join();
}

void TTcpListener::acceptLoop() {
    std::array<pollfd, 2> watched{pollfd{FListen.fd(), POLLIN, 0}, pollfd{FWake.fd(), POLLIN, 0}};
    while (!FStopping) {
        if (::poll(watched.data(), watched.size(), -1) < 0)
            continue;
        if (FStopping)
            break;
        // The pipe is written by finishing sessions and by the destructor; draining it keeps poll
        // from returning at once again.
        if (watched[1].revents != 0) {
            FWake.drain();
            reapFinished();
        }
        if (watched[0].revents == 0)
            continue;
        sockaddr_storage peer{};
        socklen_t peerSize = sizeof peer;
        TFileDescriptor accepted(
            ::accept4(FListen.fd(), reinterpret_cast<sockaddr*>(&peer), &peerSize, SOCK_CLOEXEC));
        if (!accepted.valid()) {
            // Out of descriptors or memory: give the sessions a moment to end.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                ::poll(nullptr, 0, 50);
            continue;
        }
        // Replies go out whole at once; waiting to coalesce them only adds latency.
        const int one = 1;
        ::setsockopt(accepted.fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        reapFinished();
        startSession(std::move(accepted), peerText(peer));
    }
}

void TTcpListener::sendBusy(int AFd, const QString& AText) const {
    const std::string frame = encodeFrame(rpcErrorReply(TRpcErrorCode::recServerBusy, AText),
                                          FSettings.FCompressMoreThan);
    // Never let a busy reply hold up the accept thread.
    [[maybe_unused]] const ssize_t sent =
        ::send(AFd, frame.data(), frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    // MSG_DONTWAIT drops the reply rather than block when the send buffer is full, and
    // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE. The zero linger half-closes and reads
    // at most once; the socket closes when startSession's descriptor goes out of scope.
    finishSending(AFd, std::chrono::milliseconds(0));
}

void TTcpListener::startSession(TFileDescriptor ASocket, std::string APeer) {
    try {
        // FActive is read without the lock: only this accept thread raises it, so between the
        // check and the increment it can only fall.
        if (FActive.load() >= FSettings.FMaxSessions) {
            sendBusy(ASocket.fd(),
                     QStringLiteral("Servidor ocupado: limite de %1 sessões atingido.")
                         .arg(FSettings.FMaxSessions));
            return;
        }
        auto session = std::make_unique<TSession>();
        session->FSocket = std::move(ASocket);
        session->FPeer = std::move(APeer);
        TSession& ref = *session;
        {
            const std::lock_guard lock(FLock);
            // A new address enters the map at 0; at the limit the connection is answered busy and
            // dropped, with nothing counted.
            int& peerSessions = FPeerSessions[ref.FPeer];
            if (peerSessions >= FSettings.FMaxSessionsPerPeer) {
                sendBusy(ref.FSocket.fd(),
                         QStringLiteral("Servidor ocupado: limite de %1 sessões por endereço "
                                        "atingido.")
                             .arg(FSettings.FMaxSessionsPerPeer));
                return;
            }
            ++peerSessions;
            ++FActive;
            // The session is listed and counted before its thread exists, so the decrements in
            // serve always have matching increments.
            FSessions.push_back(std::move(session));
        }
        try {
            // ref stays valid for the thread because the TSession lives on the heap and is freed
            // only by reapFinished after FDone is set. pop_back below removes this same session,
            // since only this thread adds to or reaps the list.
            ref.FThread = std::thread([this, &ref] { serve(ref); });
        } catch (...) {
            --FActive;
            const std::lock_guard lock(FLock);
            leavePeer(ref.FPeer);
            FSessions.pop_back();
        }
    } catch (...) {
        // A connection that cannot be served is dropped; the server goes on.
    }
}

void TTcpListener::leavePeer(const std::string& APeer) {
    const auto it = FPeerSessions.find(APeer);
    // An address is erased when its count reaches 0, so addresses whose sessions have all ended do
    // not stay in the map.
    if (it != FPeerSessions.end() && --it->second <= 0)
        FPeerSessions.erase(it);
}

void TTcpListener::reapFinished() {
    std::list<std::unique_ptr<TSession>> finished;
    {
        const std::lock_guard lock(FLock);
        for (auto it = FSessions.begin(); it != FSessions.end();) {
            const auto current = it++;
            // Done sessions are moved out under the lock but joined after it, so sessions
            // finishing meanwhile are not held up on FLock. The TSessions are freed when finished
            // goes out of scope.
            if ((*current)->FDone.load())
                finished.splice(finished.end(), FSessions, current);
        }
    }
    for (auto& session : finished)
        session->FThread.join();
}

void TTcpListener::serve(TSession& ASession) {
    try {
        runSession(ASession.FSocket.fd());
    } catch (...) {
        // Nothing leaves a connection thread.
    }
    {
        const std::lock_guard lock(FLock);
        ASession.FSocket.reset();
        leavePeer(ASession.FPeer);
    }
    --FActive;
    // FDone comes after the last use of the session's fields, and the wake follows so the acceptor
    // reaps it; the join in reapFinished waits for this thread's final steps.
    ASession.FDone = true;
    FWake.wake();
}

void TTcpListener::runSession(int AFd) {
    using Clock = std::chrono::steady_clock;
    // Destroyed before the socket closes, on this thread: the session's class instances.
    TRpcSession rpc(FRegistry, cMaxMessage);
    // The reader draws on FBudget, shared by all sessions, and messages it cannot fit come back
    // with FRefused set.
    TFrameReader reader(cMaxMessage, &FBudget);
    TFrameWriter writer(FSettings.FCompressMoreThan);
    std::string buffer(64 * 1024, '\0');
    auto lastByte = Clock::now();
    // Sends a broken-frame error, then drains the peer for up to cCloseLinger so the reply is not
    // lost to a reset when the socket closes.
    auto broken = [&](TFrameError AError) {
        sendAll(AFd, writer.encode(rpcErrorReply(TRpcErrorCode::recBrokenFrame,
                                                 QString::fromUtf8(frameErrorText(AError)))));
        finishSending(AFd, cCloseLinger);
    };
    for (;;) {
        // Between frames the wait has no limit; inside a frame it is FFrameTimeout minus the
        // silence so far. With 30000 ms and 12000 ms since the last byte it waits 18000 ms, and
        // past the limit it waits 0 and fails at once.
        auto timeout = std::chrono::milliseconds(-1);
        if (reader.inFrame()) {
            const auto waited =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lastByte);
            timeout = std::max(FSettings.FFrameTimeout - waited, std::chrono::milliseconds(0));
        }
        // waitReadable is false only on timeout, so this is a stalled frame.
        if (!waitReadable(AFd, timeout)) {
            broken(TFrameError::feStalled);
            return;
        }
        const ssize_t got = ::recv(AFd, buffer.data(), buffer.size(), 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return;
        reader.feed(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
        while (auto message = reader.take()) {
            if (message->FRefused) {
                if (!sendAll(AFd, writer.encode(rpcErrorReply(
                                      TRpcErrorCode::recServerBusy,
                                      QStringLiteral("Servidor ocupado: limite de memória para "
                                                     "mensagens em andamento atingido.")))))
                    return;
                continue;
            }
            auto reply = rpc.handle(std::move(message->FText));
            if (!reply)
                continue;
            // The message's share of the budget lasts until its reply is out.
            const std::string frame = writer.encode(*reply);
            reply.reset();
            if (!sendAll(AFd, frame))
                return;
        }
        // Time spent running methods is not the caller's stall.
        lastByte = Clock::now();
        // Checked once the ready messages have been taken and answered; a reader error then gets
        // the broken-frame reply and ends the session.
        if (reader.error() != TFrameError::feNone) {
            broken(reader.error());
            return;
        }
    }
}
