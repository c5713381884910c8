#pragma once

#include "FileDescriptor.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A reply as it came off the wire.
struct TRawReply {
    std::string FBytes;
    int FStatus = 0;
    std::string FStatusLine;
    std::vector<std::pair<std::string, std::string>> FHeaders;
    std::string FBody;

    // The first field named AName, without regard to case.
    std::optional<std::string> header(std::string_view AName) const;
    int headerCount(std::string_view AName) const;
};

// Splits the bytes of one reply; a reply without a header end has status 0.
TRawReply parseRawReply(std::string ABytes);

// Request bytes with Host, the given fields and, when there is a body, Content-Length.
std::string rawRequest(std::string_view AMethod, std::string_view ATarget,
                       const std::vector<std::pair<std::string, std::string>>& AHeaders = {},
                       std::string_view ABody = {});

// A client connection to a loopback port, with time-outs so that no test can hang.
class TTestConnection final {
public:
    explicit TTestConnection(int APort, const char* AHost = "127.0.0.1");

    bool connected() const { return FSocket.valid(); }
    int fd() const { return FSocket.fd(); }
    int localPort() const;
    bool send(std::string_view ABytes);
    // Everything until the server closes, or until ATimeout runs out.
    std::string readAll(std::chrono::milliseconds ATimeout = std::chrono::seconds(10));
    // True when the server closed within ATimeout; AReceived gets what came before.
    bool closedWithin(std::chrono::milliseconds ATimeout, std::string* AReceived = nullptr);
    void close() { FSocket.reset(); }

private:
    TFileDescriptor FSocket;
};

// One request, its whole reply.
TRawReply httpExchange(int APort, std::string_view ARequest, const char* AHost = "127.0.0.1");
