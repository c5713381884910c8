#pragma once

#include "HttpReply.h"
#include "HttpRequest.h"

#include <chrono>
#include <cstdint>

// The connection a request came on.
struct TPyxHttpContext {
    std::uint64_t FConnectionId = 0;
    std::chrono::steady_clock::time_point FAcceptedAt;
};

// What the server hands each complete request to. Called on the connection's thread,
// for many connections at once. An exception that leaves it is answered with 500
// and its message.
class IPyxHttpHandler {
public:
    virtual ~IPyxHttpHandler() = default;
    virtual void handleHttpRequest(const TPyxHttpContext& AContext, const TPyxHttpRequest& ARequest,
                                   TPyxHttpReply& AReply) = 0;
};
