#pragma once

#include <chrono>
#include <cstddef>

// What a client may ask of the server. Nothing it sends may crash, hang or exhaust it.

// Request line and header fields together.
constexpr std::size_t cMaxHeaderBytes = 64 * 1024;
// The body as sent, before any decompression.
constexpr std::size_t cMaxBodyBytes = 16 * 1024 * 1024;
// From taking the connection to the request's last byte; slow senders are dropped.
constexpr std::chrono::milliseconds cRequestTimeout{30000};
// Connections served at once; the next ones are answered 503 and closed.
constexpr int cMaxConnections = 512;
// Pending connections the system keeps for the accept thread.
constexpr int cListenBacklog = 1024;
// How long stopping waits for requests in progress before cutting their sockets.
constexpr std::chrono::milliseconds cStopGrace{5000};
