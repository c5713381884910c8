#pragma once

#include "SocketIo.h"

#include "FileDescriptor.h"
#include "SystemError.h"

#include <chrono>
#include <string_view>

// Waits for input up to ATimeout (negative: forever). True when input or hang-up is ready.
bool waitReadable(int AFd, std::chrono::milliseconds ATimeout);
// Ends our side and discards what the peer still sends for up to ALinger, so
// that a reply just written is not lost to a reset when the socket closes.
void finishSending(int AFd, std::chrono::milliseconds ALinger);
