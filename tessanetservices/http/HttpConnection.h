#pragma once

#include "HttpHandler.h"
#include "HttpServerSettings.h"

#include <functional>
#include <optional>

// Serves the one request of one connection on the calling thread: reads it within
// the request time-out, hands it to the handler and writes the reply. The caller
// owns and closes the socket.
class TPyxHttpConnection final {
public:
    TPyxHttpConnection(int AFd, const TPyxHttpContext& AContext, IPyxHttpHandler& AHandler,
                       const TPyxHttpServerSettings& ASettings);

    // AEnterHandling is asked once the request is complete; false (the server is
    // stopping) drops the connection instead of handling it.
    void run(const std::function<bool()>& AEnterHandling);

private:
    std::optional<TPyxHttpRequest> readRequest();
    void answerOwn(int AStatus);
    void answer(const TPyxHttpRequest& ARequest);
    ssize_t receive(char* ABuffer, std::size_t ASize,
                    std::chrono::steady_clock::time_point ADeadline);

    int FFd;
    TPyxHttpContext FContext;
    IPyxHttpHandler& FHandler;
    const TPyxHttpServerSettings& FSettings;
    // Bytes came after the request: closing at once could reset the reply away.
    bool FExtraBytes = false;
};

// The bytes of a reply the server makes itself, with the settings' header fields.
std::string ownHttpReply(int AStatus, const TPyxHttpServerSettings& ASettings);
