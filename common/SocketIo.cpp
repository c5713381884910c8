/*
 * Sends a whole buffer over a socket, resuming after partial sends.
 */
#include "SocketIo.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstddef>

bool sendAll(int AFd, std::string_view ABytes) {
    while (!ABytes.empty()) {
        const ssize_t sent = ::send(AFd, ABytes.data(), ABytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        // A send of 0 bytes also ends the loop, which could otherwise spin.
        if (sent <= 0)
            return false;
        ABytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}
