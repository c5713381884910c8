/*
 * Socket helpers for a connection: text forms of its peer and local addresses, a bounded wait for
 * input, and a lingering half-close after a reply.
 */
#include "HttpSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>

namespace {

TPyxEndpoint endpointOf(const sockaddr_storage& AAddress) {
    char text[INET6_ADDRSTRLEN] = {};
    if (AAddress.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(AAddress);
        if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr))
            ::inet_ntop(AF_INET, &v6.sin6_addr.s6_addr[12], text, sizeof text);
        else
            ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        return {QString::fromLatin1(text), ntohs(v6.sin6_port)};
    }
    if (AAddress.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(AAddress);
        ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        return {QString::fromLatin1(text), ntohs(v4.sin_port)};
    }
    // Any other family gives an empty address and port 0, as does a failed getpeername or
    // getsockname.
    return {};
}

template <class TCall>
TPyxEndpoint endpoint(int AFd, TCall ACall) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (ACall(AFd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return {};
    return endpointOf(address);
}

} // namespace

TPyxEndpoint peerEndpoint(int AFd) {
    return endpoint(AFd, ::getpeername);
}

TPyxEndpoint localEndpoint(int AFd) {
    return endpoint(AFd, ::getsockname);
}

bool waitReadable(int AFd, std::chrono::milliseconds ATimeout) {
    pollfd entry{AFd, POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + ATimeout;
    for (;;) {
        // The remaining time is recomputed after each EINTR so that interruptions do not stretch
        // the wait. For example, 1000 ms interrupted at 300 ms polls again for about 700.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        const int rc = ::poll(&entry, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
        if (rc < 0 && errno == EINTR)
            continue;
        return rc > 0;
    }
}

void finishSending(int AFd, std::chrono::milliseconds ALinger) {
    ::shutdown(AFd, SHUT_WR);
    const auto deadline = std::chrono::steady_clock::now() + ALinger;
    char sink[16 * 1024];
    for (;;) {
        const ssize_t got = ::recv(AFd, sink, sizeof sink, MSG_DONTWAIT);
        if (got < 0 && errno == EINTR)
            continue;
        // The peer closing (0) or a real error ends the drain; bytes read just loop to read again.
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
            return;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return;
        // With nothing to read yet, it waits for more only as long as the linger has left.
        if (got < 0 && !waitReadable(AFd, left))
            return;
    }
}
