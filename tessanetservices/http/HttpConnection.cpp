/*
 * Serves one connection's single request on the calling thread. readRequest feeds bytes from
 * non-blocking recv to the request reader until it reports complete or failed, all before one
 * deadline counted from acceptance. run then asks the caller whether handling may begin, and
 * answer passes the request to the handler and writes its reply. A request the reader rejects gets
 * a reply the server builds itself, then a linger so the client can read it. The caller keeps the
 * socket and closes it.
 */
#include "HttpConnection.h"

#include "Exception.h"
#include "HttpReplyWriter.h"
#include "HttpRequestReader.h"
#include "HttpSocket.h"

#include <cerrno>
#include <sys/socket.h>

#include <array>

namespace {

// Time for a client to read an error reply while the rest of its request is thrown away.
constexpr std::chrono::milliseconds cErrorLinger{1000};

} // namespace

// false is the HEAD flag given to writeHttpReply; no handler is involved, only the status and the
// settings' extra header fields.
std::string ownHttpReply(int AStatus, const TPyxHttpServerSettings& ASettings) {
    TPyxHttpReply reply;
    reply.setStatus(AStatus);
    for (const auto& [name, value] : ASettings.FOwnReplyHeaders)
        reply.addCustomHeader(name, value);
    return writeHttpReply(reply, false, TPyxReplyClock::system());
}

TPyxHttpConnection::TPyxHttpConnection(int AFd, const TPyxHttpContext& AContext,
                                       IPyxHttpHandler& AHandler,
                                       const TPyxHttpServerSettings& ASettings)
    : FFd(AFd)
    , FContext(AContext)
    , FHandler(AHandler)
    , FSettings(ASettings) {}

// The request is read in full before AEnterHandling is asked, so a stop can still drop a
// connection that is only being read.
void TPyxHttpConnection::run(const std::function<bool()>& AEnterHandling) {
    std::optional<TPyxHttpRequest> request = readRequest();
    if (!request || !AEnterHandling())
        return;
    answer(*request);
}

std::optional<TPyxHttpRequest> TPyxHttpConnection::readRequest() {
    // The deadline is fixed at acceptance and never moves, so sending a byte now and then does not
    // extend it.
    const auto deadline = FContext.FAcceptedAt + FSettings.FRequestTimeout;
    TPyxHttpRequestReader reader;
    std::array<char, 16 * 1024> buffer;
    for (;;) {
        const ssize_t got = receive(buffer.data(), buffer.size(), deadline);
        // 0 is the peer closing and -1 a time-out or socket error; either way nothing is sent
        // back.
        if (got <= 0)
            return std::nullopt;
        const TPyxReadState state =
            reader.feed(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
        if (state == TPyxReadState::rsFailed) {
            answerOwn(reader.failureStatus());
            return std::nullopt;
        }
        if (state == TPyxReadState::rsComplete)
            break;
        // Sent only when the reader asks for it; a failed send drops the connection.
        if (reader.takeContinueRequest() && !sendAll(FFd, "HTTP/1.1 100 Continue\r\n\r\n"))
            return std::nullopt;
    }
    // Read before takeRequest, while the reader still holds what came after the request.
    FExtraBytes = reader.hasExtraBytes();
    TPyxHttpRequest request = reader.takeRequest();
    const TPyxEndpoint peer = peerEndpoint(FFd);
    const TPyxEndpoint local = localEndpoint(FFd);
    request.FPeerAddress = peer.FAddress;
    request.FPeerPort = peer.FPort;
    request.FLocalAddress = local.FAddress;
    request.FLocalPort = local.FPort;
    return request;
}

ssize_t TPyxHttpConnection::receive(char* ABuffer, std::size_t ASize,
                                    std::chrono::steady_clock::time_point ADeadline) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            ADeadline - std::chrono::steady_clock::now());
        // A request not whole by its deadline is dropped without a reply.
        if (left.count() <= 0)
            return -1;
        // Most requests are there by the time their thread looks: no poll for them.
        const ssize_t got = ::recv(FFd, ABuffer, ASize, MSG_DONTWAIT);
        if (got >= 0)
            return got;
        if (errno == EINTR)
            continue;
        // On EAGAIN it waits for data no longer than the time left, then loops to recompute it.
        if ((errno != EAGAIN && errno != EWOULDBLOCK) || !waitReadable(FFd, left))
            return -1;
    }
}

void TPyxHttpConnection::answerOwn(int AStatus) {
    // The linger follows only a reply that went out whole.
    if (sendAll(FFd, ownHttpReply(AStatus, FSettings)))
        finishSending(FFd, cErrorLinger);
}

void TPyxHttpConnection::answer(const TPyxHttpRequest& ARequest) {
    TPyxHttpReply reply;
    try {
        FHandler.handleHttpRequest(FContext, ARequest, reply);
    } catch (const std::exception& AError) {
        // Any exception from the handler becomes a failed reply; one not derived from
        // std::exception gives an empty message.
        reply.failWith(exceptionMessage(AError));
    } catch (...) {
        reply.failWith(QString());
    }
    const bool head = ARequest.FMethod == QLatin1String("HEAD");
    // Without extra bytes the caller may close at once.
    if (sendAll(FFd, writeHttpReply(reply, head, TPyxReplyClock::system())) && FExtraBytes)
        finishSending(FFd, cErrorLinger);
}
