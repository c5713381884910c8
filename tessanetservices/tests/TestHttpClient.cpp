/*
 * Provides a hand-built HTTP client for the daemon tests. rawRequest writes request bytes
 * directly, and TTestConnection opens a blocking TCP socket to a given host and port, then sends
 * and reads under time-outs. parseRawReply splits the received bytes into status, header fields
 * and body without decoding anything. httpExchange chains these for one request: connect, send
 * everything, read until the server closes or the read time-out ends, then parse. Because reading
 * ends only on close or time-out, a connection the server keeps open costs the full time-out.
 */
#include "TestHttpClient.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

namespace {

// Compares ASCII case-insensitively; each char is cast to unsigned char because std::tolower on a
// negative char value is undefined.
bool sameAscii(std::string_view A, std::string_view B) {
    return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

} // namespace

// Returns the first match only, so a reply with repeated fields needs headerCount to see the
// others.
std::optional<std::string> TRawReply::header(std::string_view AName) const {
    for (const auto& [name, value] : FHeaders) {
        if (sameAscii(name, AName))
            return value;
    }
    return std::nullopt;
}

// Counts every field with that name in any case, e.g. "Set-Cookie" and "set-cookie" together give
// 2.
int TRawReply::headerCount(std::string_view AName) const {
    return static_cast<int>(
        std::count_if(FHeaders.begin(), FHeaders.end(),
                      [&](const auto& AField) { return sameAscii(AField.first, AName); }));
}

TRawReply parseRawReply(std::string ABytes) {
    TRawReply reply;
    reply.FBytes = std::move(ABytes);
    // Without the blank line ending the head, only FBytes is filled: status stays 0, with no
    // fields and no body.
    const std::size_t end = reply.FBytes.find("\r\n\r\n");
    if (end == std::string::npos)
        return reply;
    const std::string head = reply.FBytes.substr(0, end);
    // The body is taken raw: no chunked decoding and no trimming to Content-Length.
    reply.FBody = reply.FBytes.substr(end + 4);
    std::size_t lineStart = 0;
    bool first = true;
    // `<=` lets the last line, which has no CRLF after it, be read; lineEnd + 2 then puts
    // lineStart past head.size() and ends the loop.
    while (lineStart <= head.size()) {
        std::size_t lineEnd = head.find("\r\n", lineStart);
        if (lineEnd == std::string::npos)
            lineEnd = head.size();
        const std::string line = head.substr(lineStart, lineEnd - lineStart);
        if (first) {
            reply.FStatusLine = line;
            // In "HTTP/1.1 200 OK" characters 9 to 11 are "200"; "HTTP/1.1 200" is the shortest
            // line accepted, and atoi yields 0 if those characters are not digits.
            if (line.size() >= 12)
                reply.FStatus = std::atoi(line.substr(9, 3).c_str());
            first = false;
        } else {
            // A line without a colon becomes a field whose name is the whole line and whose value
            // is empty; only one leading space is removed from values.
            const std::size_t colon = line.find(':');
            std::string value = colon == std::string::npos ? std::string() : line.substr(colon + 1);
            if (!value.empty() && value.front() == ' ')
                value.erase(0, 1);
            reply.FHeaders.emplace_back(line.substr(0, colon), value);
        }
        lineStart = lineEnd + 2;
    }
    return reply;
}

std::string rawRequest(std::string_view AMethod, std::string_view ATarget,
                       const std::vector<std::pair<std::string, std::string>>& AHeaders,
                       std::string_view ABody) {
    std::string out;
    out.append(AMethod).append(" ").append(ATarget).append(" HTTP/1.1\r\nHost: test\r\n");
    for (const auto& [name, value] : AHeaders)
        out.append(name).append(": ").append(value).append("\r\n");
    // Content-Length is added only for a non-empty body; AHeaders are written unchanged before it.
    if (!ABody.empty())
        out.append("Content-Length: ").append(std::to_string(ABody.size())).append("\r\n");
    out.append("\r\n").append(ABody);
    return out;
}

TTestConnection::TTestConnection(int APort, const char* AHost) {
    const bool v6 = std::strchr(AHost, ':') != nullptr;
    FSocket.reset(::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!FSocket.valid())
        return;
    // A 10-second send time-out makes a stalled send fail instead of blocking the test forever.
    timeval timeout{10, 0};
    ::setsockopt(FSocket.fd(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    int rc = -1;
    if (v6) {
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(static_cast<uint16_t>(APort));
        ::inet_pton(AF_INET6, AHost, &address.sin6_addr);
        rc = ::connect(FSocket.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    } else {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(APort));
        ::inet_pton(AF_INET, AHost, &address.sin_addr);
        rc = ::connect(FSocket.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    // On failure the socket is closed, so connected() is false and callers must check it before
    // use.
    if (rc != 0)
        FSocket.reset();
}

int TTestConnection::localPort() const {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    ::getsockname(FSocket.fd(), reinterpret_cast<sockaddr*>(&address), &size);
    // Reads the port from whichever family getsockname filled and returns it in host byte order.
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<sockaddr_in6&>(address).sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in&>(address).sin_port);
}

bool TTestConnection::send(std::string_view ABytes) {
    while (!ABytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error rather than SIGPIPE
        // ending the test process; the loop resends what a partial send left.
        const ssize_t sent = ::send(FSocket.fd(), ABytes.data(), ABytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        // Zero or a non-EINTR error gives false; bytes already sent are not taken back.
        if (sent <= 0)
            return false;
        ABytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

bool TTestConnection::closedWithin(std::chrono::milliseconds ATimeout, std::string* AReceived) {
    const auto deadline = std::chrono::steady_clock::now() + ATimeout;
    char buffer[64 * 1024];
    for (;;) {
        // The remaining time is recomputed each pass, so EINTR retries and arriving data never
        // stretch the deadline.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd entry{FSocket.fd(), POLLIN, 0};
        const int rc = ::poll(&entry, 1, static_cast<int>(left.count()));
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc == 0)
            return false;
        const ssize_t got = ::recv(FSocket.fd(), buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR)
            continue;
        // An orderly close (0) and an error such as a reset both count as closed; only a poll
        // time-out returns false.
        if (got <= 0)
            return true;
        if (AReceived)
            AReceived->append(buffer, static_cast<std::size_t>(got));
    }
}

std::string TTestConnection::readAll(std::chrono::milliseconds ATimeout) {
    std::string received;
    // The closed/timed-out result is ignored: the caller gets whatever arrived either way.
    closedWithin(ATimeout, &received);
    return received;
}

TRawReply httpExchange(int APort, std::string_view ARequest, const char* AHost) {
    TTestConnection connection(APort, AHost);
    // A failed connect or send gives an empty reply with status 0, the same as an unparsable one.
    if (!connection.connected() || !connection.send(ARequest))
        return {};
    return parseRawReply(connection.readAll());
}
