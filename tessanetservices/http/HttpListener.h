#pragma once

#include "FileDescriptor.h"

#include <vector>

enum class TPyxListenScope {
    // Every local IPv4 address and, where the system has IPv6, every IPv6 address.
    lsEveryAddress,
    // 127.0.0.1 and, where the system has IPv6, ::1.
    lsLoopback
};

// The listening sockets of one port, non-blocking, with TCP_NODELAY (which accepted
// sockets inherit).
class TPyxListenSockets final {
public:
    // Port 0 lets the system choose. Raises TSystemError with the socket layer's text
    // when the port cannot be listened on (in use, or not allowed).
    TPyxListenSockets(int APort, TPyxListenScope AScope);

    const std::vector<TFileDescriptor>& sockets() const { return FSockets; }
    int port() const { return FPort; }
    // Stops listening and refuses connections not yet accepted; the descriptors stay
    // open (and their numbers taken) until destruction.
    void stopListening();

private:
    std::vector<TFileDescriptor> FSockets;
    int FPort = 0;
};
