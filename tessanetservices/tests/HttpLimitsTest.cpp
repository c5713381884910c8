/*
 * Drives a running test daemon over real sockets to check how its HTTP layer keeps its limits: the
 * per-request deadline, the header and body size caps, declared zlib sizes, DOCTYPE refusal and
 * the connection cap. Each test sets the server settings through start() before the daemon
 * listens. It then checks the raw reply bytes, the trace records and the daemon's count of active
 * connections. Every test ends with a plain request, so a limit that left the daemon unable to
 * serve fails there.
 */
#include "http/HttpLimits.h"

#include "PyxZlib.h"
#include "TestHttpClient.h"
#include "TestServices.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <thread>

namespace {

using namespace std::chrono_literals;

class HttpLimits : public ::testing::Test {
protected:
    // The settings are written before FTest.start(), because the test expects them to be read when
    // the daemon begins listening. Without arguments, cRequestTimeout and cMaxConnections apply.
    void start(std::chrono::milliseconds ARequestTimeout = cRequestTimeout,
               int AMaxConnections = cMaxConnections) {
        TPyxHttpServerSettings& settings = FTest.daemon().HTTPServer().settings();
        settings.FRequestTimeout = ARequestTimeout;
        settings.FMaxConnections = AMaxConnections;
        FTest.start();
    }

    // The daemon still answers a plain request after whatever the test did to it.
    void expectStillServing() {
        const TRawReply reply =
            httpExchange(FTest.port(), rawRequest("GET", "/shutdown-service/isShutdownTime"));
        EXPECT_EQ(reply.FStatus, 200);
        EXPECT_NE(reply.FBody.find("<isShutdownTime>"), std::string::npos);
    }

    TTestDaemon FTest;
};

TEST_F(HttpLimits, DropsARequestNotWholeByItsDeadlineWithoutAReply) {
    start(400ms);
    TTestConnection stalled(FTest.port());
    // The header promises 10 body bytes but only the 3 of "<a>" follow, so this request can only
    // end by the 400 ms deadline.
    ASSERT_TRUE(stalled.send(
        "POST /shutdown-service/echo HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n<a>"));

    // Bytes keep coming, one every 50 ms, but the request never ends in time.
    TTestConnection trickling(FTest.port());
    std::atomic<bool> stop{false};
    std::thread sender([&] {
        // The 200-byte filler makes the request longer than 200 bytes, which at one byte per 50 ms
        // takes over 10 s, far past the deadline.
        const std::string request =
            rawRequest("GET", "/shutdown-service/x", {{"X-Fill", std::string(200, 'a')}});
        // The last byte is held back so the request is never complete even if every send succeeds.
        // The stop flag ends the loop once the test has seen the close.
        for (std::size_t i = 0; i < request.size() - 1 && !stop; ++i) {
            if (!trickling.send(request.substr(i, 1)))
                break;
            std::this_thread::sleep_for(50ms);
        }
    });
    std::string stalledReceived;
    std::string tricklingReceived;
    EXPECT_TRUE(stalled.closedWithin(5s, &stalledReceived));
    EXPECT_TRUE(trickling.closedWithin(5s, &tricklingReceived));
    stop = true;
    sender.join();
    // A request dropped at its deadline gets no status line at all, unlike the size limits below,
    // which answer.
    EXPECT_EQ(stalledReceived, "");
    EXPECT_EQ(tricklingReceived, "");
    // Both timed-out connections must have left the active count, or they would keep holding
    // places under the connection cap.
    EXPECT_EQ(FTest.daemon().HTTPServer().activeConnections(), 0);
    expectStillServing();
}

TEST_F(HttpLimits, AnswersAnOversizeHeaderWith431) {
    start();
    // A filler as long as cMaxHeaderBytes on its own guarantees the header passes the limit,
    // whatever else it holds.
    const TRawReply reply =
        httpExchange(FTest.port(), rawRequest("GET", "/shutdown-service/x",
                                              {{"X-Fill", std::string(cMaxHeaderBytes, 'a')}}));
    EXPECT_EQ(reply.FStatus, 431);
    EXPECT_EQ(reply.header("pyx-version").value_or(""), "1.0.1");
    EXPECT_EQ(reply.FBody, "<HTML><BODY><B>431 Request Header Fields Too Large</B></BODY></HTML>");
    expectStillServing();
}

TEST_F(HttpLimits, AnswersAnOversizeBodyWith413BeforeItIsSent) {
    start();
    TTestConnection connection(FTest.port());
    // Only the header is sent, so the 413 must come from the declared length: no body byte ever
    // arrives.
    ASSERT_TRUE(
        connection.send("POST /shutdown-service/echo HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                        std::to_string(cMaxBodyBytes + 1) + "\r\n\r\n"));
    const TRawReply reply = parseRawReply(connection.readAll(5s));
    EXPECT_EQ(reply.FStatus, 413);
    EXPECT_EQ(reply.header("Connection").value_or(""), "close");
    expectStillServing();
}

TEST_F(HttpLimits, RefusesAZlibBombBeforeInflatingIt) {
    start();
    // 32 MiB of zeros in about 32 KiB.
    const std::string bomb = pyxZlibCompress(std::string(32u << 20, '\0'), 1);
    // 1024 is smaller than the 32 MiB the data inflates to, and the other two declarations are
    // larger than it. All three must get the same 400.
    for (const char* declared : {"1024", "67108865", "2147483647"}) {
        const TRawReply reply = httpExchange(
            FTest.port(), rawRequest("POST", "/shutdown-service/echo",
                                     {{"pyx-zlib-uncompressed-size", declared}}, bomb));
        EXPECT_EQ(reply.FStatus, 400) << declared;
        EXPECT_EQ(reply.FBody, "XML de requisi\xe7\xe3o mal-formado");
    }
    const auto records = FTest.records();
    // Each request leaves two records, the request and its error child, so records 1 and 3 are the
    // errors of the first two declarations.
    ASSERT_EQ(records.size(), 6u);
    EXPECT_EQ(records[1].FRight,
              QStringLiteral(
                  "TPyxZlibError: Dados descompactados maiores que o declarado de 1024 bytes"));
    EXPECT_TRUE(records[3].FRight.startsWith(
        QStringLiteral("TPyxZlibError: Tamanho descompactado declarado")));
    expectStillServing();
}

TEST_F(HttpLimits, RefusesADoctypeAsAMalformedRequest) {
    start();
    const std::string laughs =
        "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">"
        "<!ENTITY lol2 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">"
        "<!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">]>"
        "<lolz>&lol3;</lolz>";
    const TRawReply reply =
        httpExchange(FTest.port(), rawRequest("POST", "/shutdown-service/echo", {}, laughs));
    EXPECT_EQ(reply.FStatus, 400);
    const auto records = FTest.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].FRight,
              QStringLiteral("TPyxXmlError: Documento XML com DOCTYPE não é aceito."));
    expectStillServing();
}

TEST_F(HttpLimits, RefusesConnectionsPastTheCapWith503AndServesTheOthers) {
    constexpr int cap = 64;
    constexpr int total = 600;
    // A 20 s request timeout keeps the taken connections, which send only a request line, from
    // being dropped while the test counts refusals.
    start(20s, cap);
    // Slow senders all: each sends the first line of its request and waits.
    std::vector<std::unique_ptr<TTestConnection>> connections;
    for (int i = 0; i < total; ++i) {
        connections.push_back(std::make_unique<TTestConnection>(FTest.port()));
        ASSERT_TRUE(connections.back()->connected()) << i;
        ASSERT_TRUE(connections.back()->send("GET /shutdown-service/x HTTP/1.1\r\n"));
    }

    // Every refused connection gets its reply and is closed; the others wait for a request.
    std::vector<std::string> received(total);
    std::vector<bool> closed(total, false);
    int closedCount = 0;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // Polls until 536 connections (600 − 64) have closed or 20 s pass. Each pass watches only the
    // connections not yet seen closed.
    while (closedCount < total - cap && std::chrono::steady_clock::now() < deadline) {
        std::vector<pollfd> watched;
        std::vector<int> index;
        for (int i = 0; i < total; ++i) {
            if (!closed[i]) {
                watched.push_back(pollfd{connections[i]->fd(), POLLIN, 0});
                index.push_back(i);
            }
        }
        ::poll(watched.data(), watched.size(), 200);
        for (std::size_t k = 0; k < watched.size(); ++k) {
            if (watched[k].revents == 0)
                continue;
            const int i = index[k];
            // Readiness alone is not a close. A connection counts only when closedWithin sees its
            // end within 1 s, and whatever reply it carried is saved in received.
            if (connections[i]->closedWithin(1s, &received[i])) {
                closed[i] = true;
                ++closedCount;
            }
        }
    }
    ASSERT_EQ(closedCount, total - cap);
    for (int i = 0; i < total; ++i) {
        if (!closed[i])
            continue;
        const TRawReply reply = parseRawReply(received[i]);
        EXPECT_EQ(reply.FStatus, 503);
        EXPECT_EQ(reply.header("pyx-version").value_or(""), "1.0.1");
        EXPECT_EQ(reply.FBody, "<HTML><BODY><B>503 Service Unavailable</B></BODY></HTML>");
    }
    // Exactly cap connections are still held, matching the 64 that stayed open.
    EXPECT_EQ(FTest.daemon().HTTPServer().activeConnections(), cap);

    // The connections that were taken are served in full.
    int served = 0;
    for (int i = 0; i < total; ++i) {
        if (closed[i])
            continue;
        // Ending the header lets each held request complete, and every one of the 64 must get 200.
        ASSERT_TRUE(connections[i]->send("Host: test\r\n\r\n"));
        served += parseRawReply(connections[i]->readAll(10s)).FStatus == 200 ? 1 : 0;
    }
    EXPECT_EQ(served, cap);
    connections.clear();
    expectStillServing();
}

} // namespace
