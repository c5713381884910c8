#pragma once

#include "SocketIo.h"

#include <QString>

#include <chrono>
#include <string_view>

// An address as text with its port; IPv4 addresses that reach a dual-stack socket
// are shown as IPv4 ("127.0.0.1", not "::ffff:127.0.0.1").
struct TPyxEndpoint {
    QString FAddress;
    int FPort = 0;
};

TPyxEndpoint peerEndpoint(int AFd);
TPyxEndpoint localEndpoint(int AFd);

// Waits up to ATimeout for input (or hang-up); false when it ran out.
bool waitReadable(int AFd, std::chrono::milliseconds ATimeout);
// Ends our side and discards what the peer still sends, for up to ALinger, so that
// the reply just written is not lost to a reset when the socket closes.
void finishSending(int AFd, std::chrono::milliseconds ALinger);
