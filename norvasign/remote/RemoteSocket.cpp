/*
 * Two poll-based helpers for blocking sockets: waiting for input with a timeout, and a graceful
 * close that half-closes and then drains what the peer still sends.
 */
#include "RemoteSocket.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

bool waitReadable(int AFd, std::chrono::milliseconds ATimeout) {
    pollfd entry{AFd, POLLIN, 0};
    for (;;) {
        // A negative timeout maps to -1, which poll takes as no limit; a poll failure other than
        // EINTR also returns true, like ready input.
        const int timeout = ATimeout.count() < 0 ? -1 : static_cast<int>(ATimeout.count());
        const int rc = ::poll(&entry, 1, timeout);
        if (rc < 0 && errno == EINTR)
            continue;
        return rc != 0;
    }
}

void finishSending(int AFd, std::chrono::milliseconds ALinger) {
    ::shutdown(AFd, SHUT_WR);
    const auto deadline = std::chrono::steady_clock::now() + ALinger;
    char sink[16 * 1024];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (!waitReadable(AFd, std::max(left, std::chrono::milliseconds(0))))
            break;
        const ssize_t got = ::recv(AFd, sink, sizeof sink, MSG_DONTWAIT);
        if (got < 0 && errno == EINTR)
            continue;
        // With ALinger 0 at most one read happens, because left is already 0 and the loop ends
        // after it.
        if (got <= 0 || left.count() <= 0)
            break;
    }
}
