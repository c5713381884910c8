#include "HttpListener.h"

#include "HttpLimits.h"
#include "SystemError.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace {

[[noreturn]] void raiseSocketError(int APort, int AErrno) {
    throw TSystemError(AErrno, QStringLiteral("Não foi possível abrir a porta %1").arg(APort));
}

// The address family is missing or switched off on this machine.
bool familyUnavailable(int AErrno) {
    return AErrno == EAFNOSUPPORT || AErrno == EADDRNOTAVAIL || AErrno == EPROTONOSUPPORT;
}

sockaddr_in6 ipv6Address(const in6_addr& AAddress, int APort) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = AAddress;
    address.sin6_port = htons(static_cast<uint16_t>(APort));
    return address;
}

sockaddr_in ipv4Address(uint32_t AAddress, int APort) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(AAddress);
    address.sin_port = htons(static_cast<uint16_t>(APort));
    return address;
}

// A bound and listening socket, or the errno of the step that failed.
struct TListenResult {
    TFileDescriptor FSocket;
    int FError = 0;
};

TListenResult listenOnAddress(const sockaddr* AAddress, socklen_t ASize, int AV6Only) {
    TListenResult result;
    result.FSocket.reset(
        ::socket(AAddress->sa_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!result.FSocket.valid()) {
        result.FError = errno;
        return result;
    }
    const int fd = result.FSocket.fd();
    const int one = 1;
    // Lets a restarted program take its port back while old connections linger in
    // TIME_WAIT; it never lets two listeners share a port (that is SO_REUSEPORT).
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // A connection is handed over once its first bytes are there: its thread need not
    // wait for them.
    const int deferSeconds = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_DEFER_ACCEPT, &deferSeconds, sizeof deferSeconds);
    if (AAddress->sa_family == AF_INET6)
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &AV6Only, sizeof AV6Only);
    if (::bind(fd, AAddress, ASize) != 0 || ::listen(fd, cListenBacklog) != 0) {
        result.FError = errno;
        result.FSocket.reset();
    }
    return result;
}

TListenResult listenIpv6(const in6_addr& AAddress, int APort, int AV6Only) {
    const sockaddr_in6 address = ipv6Address(AAddress, APort);
    return listenOnAddress(reinterpret_cast<const sockaddr*>(&address), sizeof address, AV6Only);
}

TListenResult listenIpv4(uint32_t AAddress, int APort) {
    const sockaddr_in address = ipv4Address(AAddress, APort);
    return listenOnAddress(reinterpret_cast<const sockaddr*>(&address), sizeof address, 0);
}

int boundPort(int AFd) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (::getsockname(AFd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return 0;
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
}

} // namespace

TPyxListenSockets::TPyxListenSockets(int APort, TPyxListenScope AScope) {
    if (APort < 0 || APort > 65535)
        raiseSocketError(APort, EINVAL);
    if (AScope == TPyxListenScope::lsEveryAddress) {
        // One dual-stack socket takes IPv6 and IPv4 alike; IPv4 alone without IPv6.
        TListenResult dual = listenIpv6(in6addr_any, APort, 0);
        if (!dual.FSocket.valid() && familyUnavailable(dual.FError))
            dual = listenIpv4(INADDR_ANY, APort);
        if (!dual.FSocket.valid())
            raiseSocketError(APort, dual.FError);
        FPort = boundPort(dual.FSocket.fd());
        FSockets.push_back(std::move(dual.FSocket));
        return;
    }
    // Two sockets on one port: when the system chose it for IPv4, it may be taken on
    // ::1 by someone else, so choose again a few times.
    for (int attempt = 0;; ++attempt) {
        TListenResult v4 = listenIpv4(INADDR_LOOPBACK, APort);
        if (!v4.FSocket.valid())
            raiseSocketError(APort, v4.FError);
        const int port = boundPort(v4.FSocket.fd());
        TListenResult v6 = listenIpv6(in6addr_loopback, port, 1);
        if (!v6.FSocket.valid() && !familyUnavailable(v6.FError)) {
            if (APort == 0 && v6.FError == EADDRINUSE && attempt < 8)
                continue;
            raiseSocketError(APort, v6.FError);
        }
        FPort = port;
        FSockets.push_back(std::move(v4.FSocket));
        if (v6.FSocket.valid())
            FSockets.push_back(std::move(v6.FSocket));
        return;
    }
}

void TPyxListenSockets::stopListening() {
    for (const TFileDescriptor& socket : FSockets)
        ::shutdown(socket.fd(), SHUT_RDWR);
}
