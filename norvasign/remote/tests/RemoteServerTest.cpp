/*
 * Tests TRemoteServer and its TCP transport end to end through TRawConnection, which writes raw or
 * encoded frames and reads the replies. Tests that need other transport settings change them and
 * then call restart. The tests cover the compression threshold, concurrent and pipelined sessions,
 * per-connection instances, the closing of sessions that send broken frames, caps on sessions and
 * peers, the in-flight byte budget, Stop, and failed starts.
 */
#include "RemoteServer.h"

#include "Exception.h"
#include "RemoteFrame.h"
#include "RemoteTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

namespace {

// Prefixes of the two null-id replies: -32001 comes before a session is closed over a broken
// frame, and -32000 when a session or message is turned away as busy.
const std::string cBrokenReply = R"({"jsonrpc":"2.0","id":null,"error":{"code":-32001,)";
const std::string cBusyReply = R"({"jsonrpc":"2.0","id":null,"error":{"code":-32000,)";

std::string header(std::uint32_t ALength, unsigned char AFlags) {
    return {static_cast<char>(ALength >> 24), static_cast<char>(ALength >> 16),
            static_cast<char>(ALength >> 8), static_cast<char>(ALength), static_cast<char>(AFlags)};
}

bool startsWith(const std::string& AText, const std::string& APrefix) {
    return AText.compare(0, APrefix.size(), APrefix) == 0;
}

} // namespace

// A started server on a system-chosen port with the test classes, a small
// session cap and a short stalled-frame timeout.
class RemoteServerFixture : public testing::Test {
protected:
    void SetUp() override {
        FEcho.OnGetClass = [this] {
            return FClasses.echo();
        };
        FProbe.OnGetClass = [this] {
            return FClasses.probe();
        };
        FGate.OnGetClass = [this] {
            return FClasses.gate();
        };
        // Port 0 lets the system choose; boundPort reports the port actually bound.
        FTCP.setPort(0);
        FTCP.addFilter("ZLibCompression", {"CompressMoreThan=1024"});
        FTCP.setMaxSessions(16);
        FTCP.setFrameTimeout(std::chrono::milliseconds(200));
        FServer.Start();
    }

    int port() const { return FTCP.boundPort(); }
    // Stop and Start again so settings changed after SetUp are used; the port may change, so
    // callers read port() afterwards.
    void restart() {
        FServer.Stop();
        FServer.Start();
    }

    TTestClasses FClasses;
    TRemoteServer FServer;
    TTCPServerTransport FTCP{FServer};
    TServerClass FEcho{FServer};
    TServerClass FProbe{FServer};
    TServerClass FGate{FServer};
};

struct TCompressionCase {
    const char* FName;
    QStringList FFilterProperties; // empty list with FNoFilter: no filter at all
    bool FNoFilter;
    // The exact byte length the reply must have; the echoed text is sized from it.
    int FReplyLength;
    // Whether the request goes out as a zlib frame, independent of the server's own filter.
    bool FSendCompressed;
    unsigned char FReplyFlags;
};

class RemoteCompression : public RemoteServerFixture,
                          public testing::WithParamInterface<TCompressionCase> {};

TEST_P(RemoteCompression, RepliesCompressedExactlyAboveTheThresholdAndAcceptsBothForms) {
    const TCompressionCase& row = GetParam();
    // Drops the filter added in SetUp, so each row runs with only its own filter or with none.
    FTCP.filters().clear();
    if (!row.FNoFilter)
        FTCP.addFilter("ZLibCompression", row.FFilterProperties);
    restart();
    const std::string empty = R"({"jsonrpc":"2.0","id":1,"result":""})";
    // The reply with an empty result is 36 bytes, so the text holds FReplyLength - 36 one-byte
    // 'z's. For At1024Plain that is 988, making the reply exactly 1024 bytes.
    const QString text(row.FReplyLength - static_cast<int>(empty.size()), u'z');
    TRawConnection connection(port());
    connection.sendMessage(request(1, "TEcho.Echo", "[\"" + text + "\"]"), row.FSendCompressed);
    const auto reply = connection.readFrame();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->FFlags, row.FReplyFlags);
    EXPECT_EQ(reply->FMessage.size(), static_cast<std::size_t>(row.FReplyLength));
    EXPECT_EQ(reply->FMessage,
              R"({"jsonrpc":"2.0","id":1,"result":")" + text.toStdString() + "\"}");
}

// Replies compress only when longer than the threshold, so 1024 stays plain and 1025 is zlib. The
// request's form does not decide the reply's: a compressed request gets a plain 40-byte reply. An
// empty property list gives the 1024 default. Without the filter even a 70000-byte reply is plain,
// yet compressed requests are still read.
INSTANTIATE_TEST_SUITE_P(
    Cases, RemoteCompression,
    testing::Values(
        TCompressionCase{"At1024Plain", {"CompressMoreThan=1024"}, false, 1024, false, 0},
        TCompressionCase{"At1025Zlib", {"CompressMoreThan=1024"}, false, 1025, false, 1},
        TCompressionCase{"SmallRequestCompressed", {"CompressMoreThan=1024"}, false, 40, true, 0},
        TCompressionCase{
            "LargeRequestCompressed", {"CompressMoreThan=1024"}, false, 70000, true, 1},
        TCompressionCase{"ThresholdFromProperty", {"CompressMoreThan=40"}, false, 41, false, 1},
        TCompressionCase{"DefaultThreshold", {}, false, 1025, false, 1},
        TCompressionCase{"NoFilterNeverCompresses", {}, true, 70000, true, 0}),
    [](const auto& AInfo) { return std::string(AInfo.param.FName); });

TEST_F(RemoteServerFixture, SessionsRunConcurrently) {
    constexpr int sessions = 8;
    std::vector<std::string> replies(sessions);
    std::vector<std::thread> threads;
    for (int i = 0; i < sessions; ++i) {
        // Each thread opens its own connection and writes only its own slot of replies, so no lock
        // is needed. All eight pass the session count to TGate.Meet.
        threads.emplace_back([&, i] {
            TRawConnection connection(port());
            replies[i] = connection.call(request(i, "TGate.Meet", "[\"8\"]"));
        });
    }
    for (auto& thread : threads)
        thread.join();
    for (int i = 0; i < sessions; ++i)
        EXPECT_EQ(
            replies[i],
            QStringLiteral(R"({"jsonrpc":"2.0","id":%1,"result":"met"})").arg(i).toStdString());
}

TEST_F(RemoteServerFixture, OneInstancePerConnectionDestroyedWhenItCloses) {
    TRawConnection first(port());
    TRawConnection second(port());
    auto count = [](TRawConnection& AConnection) {
        const std::string reply = AConnection.call(request(1, "TProbe.Count"));
        // Keeps the tail from "result" on, so only the count is compared.
        return reply.substr(reply.find("result"));
    };
    EXPECT_EQ(count(first), R"(result":"1"})");
    EXPECT_EQ(count(first), R"(result":"2"})");
    EXPECT_EQ(count(second), R"(result":"1"})");
    EXPECT_EQ(count(first), R"(result":"3"})");
    // Two connections give two instances with separate counts.
    EXPECT_EQ(FClasses.FProbe->FCreated, 2);
    first.close();
    // The server notices the close on its own time, hence the polling before the live count is 1.
    EXPECT_TRUE(eventually([&] { return FClasses.FProbe->FLive == 1; }));
    EXPECT_EQ(count(second), R"(result":"2"})");
}

TEST_F(RemoteServerFixture, PipelinedRequestsAnsweredInOrderNotificationsNever) {
    TRawConnection connection(port());
    // Seven frames go out in one send. Six replies are expected, in request order: the 50 ms Sleep
    // still comes first, and the notification gets no reply but runs Count, so id 6 reads 2.
    std::string burst = encodeFrame(request(1, "TGate.Sleep", R"(["50"])")) +
                        encodeFrame(R"({"jsonrpc":"2.0","method":"TProbe.Count"})") +
                        encodeFrame("{broken") + encodeFrame(request(3, "TEcho.Missing")) +
                        encodeFrame(request(4, "TEcho.Join", R"(["only"])")) +
                        encodeFrame(R"({"id":5,"method":"TEcho.Echo"})") +
                        encodeFrame(request(6, "TProbe.Count"));
    connection.send(burst);
    const std::vector<std::string> expected{R"({"jsonrpc":"2.0","id":1,"result":"awake"})",
                                            R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,)",
                                            R"({"jsonrpc":"2.0","id":3,"error":{"code":-32601,)",
                                            R"({"jsonrpc":"2.0","id":4,"error":{"code":-32602,)",
                                            R"({"jsonrpc":"2.0","id":5,"error":{"code":-32600,)",
                                            R"({"jsonrpc":"2.0","id":6,"result":"2"})"};
    // Only the start is compared, since error messages are free text.
    for (const std::string& start : expected) {
        const auto reply = connection.readFrame();
        ASSERT_TRUE(reply.has_value()) << start;
        EXPECT_TRUE(startsWith(reply->FMessage, start)) << reply->FMessage;
    }
}

struct TBrokenFrameCase {
    const char* FName;
    std::function<std::string()> FBytes;
};

class RemoteBrokenFrame : public RemoteServerFixture,
                          public testing::WithParamInterface<TBrokenFrameCase> {};

TEST_P(RemoteBrokenFrame, OneNullIdErrorThenCloseOthersGoOn) {
    // A session opened first must keep working, with its own count going from 1 to 2, across the
    // other session's failure.
    TRawConnection bystander(port());
    EXPECT_EQ(bystander.call(request(1, "TProbe.Count")),
              R"({"jsonrpc":"2.0","id":1,"result":"1"})");

    TRawConnection connection(port());
    // The good frame shares a send with the broken bytes, yet it is answered before the -32001
    // reply and the close.
    connection.send(encodeFrame(request(7, "TEcho.Echo", R"(["before"])")) + GetParam().FBytes());
    EXPECT_EQ(connection.readFrame()->FMessage, R"({"jsonrpc":"2.0","id":7,"result":"before"})");
    const auto reply = connection.readFrame();
    ASSERT_TRUE(reply.has_value());
    EXPECT_TRUE(startsWith(reply->FMessage, cBrokenReply)) << reply->FMessage;
    EXPECT_TRUE(connection.closedByServer());

    EXPECT_EQ(bystander.call(request(2, "TProbe.Count")),
              R"({"jsonrpc":"2.0","id":2,"result":"2"})");
    EXPECT_TRUE(FServer.Started());
}

std::string bombFrame() {
    // Zeros past the limit; the server must give up at the limit.
    return rawFrame(cFlagZlib, zeroBomb(cMaxMessage + 1024 * 1024));
}

// OverLimitLength sends only 5 of its announced bytes, so the limit is judged from the header. The
// two stalled rows send part of a frame and then nothing, so only the 200 ms frame timeout can end
// them.
INSTANTIATE_TEST_SUITE_P(Cases, RemoteBrokenFrame,
                         testing::Values(TBrokenFrameCase{"UnknownFlags",
                                                          [] {
                                                              return header(3, 0x80) + "{}";
                                                          }},
                                         TBrokenFrameCase{"ZeroLength",
                                                          [] {
                                                              return header(0, 0);
                                                          }},
                                         TBrokenFrameCase{"OverLimitLength",
                                                          [] {
                                                              return header(cMaxMessage + 2, 0) +
                                                                     "{\"a\":";
                                                          }},
                                         TBrokenFrameCase{"BadZlib",
                                                          [] {
                                                              return rawFrame(cFlagZlib,
                                                                              "this is not zlib");
                                                          }},
                                         TBrokenFrameCase{"ZlibBomb", bombFrame},
                                         TBrokenFrameCase{"StalledPayload",
                                                          [] {
                                                              return header(100, 0) +
                                                                     "{\"jsonrpc\"";
                                                          }},
                                         TBrokenFrameCase{"StalledHeader",
                                                          [] {
                                                              return header(100, 0).substr(0, 3);
                                                          }}),
                         [](const auto& AInfo) { return std::string(AInfo.param.FName); });

TEST_F(RemoteServerFixture, TimeInASlowMethodDoesNotCountAsAStalledFrame) {
    TRawConnection connection(port());
    const std::string next = encodeFrame(request(2, "TEcho.Echo", R"(["next"])"));
    // The next frame's 5-byte header and 3 payload bytes arrive while Sleep runs for 400 ms, twice
    // the frame timeout, and the session must not time that frame out.
    connection.send(encodeFrame(request(1, "TGate.Sleep", R"(["400"])")) + next.substr(0, 8));
    EXPECT_EQ(connection.readFrame()->FMessage, R"({"jsonrpc":"2.0","id":1,"result":"awake"})");
    // The rest arrives only after the slow reply, and the frame still completes.
    connection.send(next.substr(8));
    EXPECT_EQ(connection.readFrame()->FMessage, R"({"jsonrpc":"2.0","id":2,"result":"next"})");
}

TEST_F(RemoteServerFixture, SessionsBeyondTheCapGetBusyAndAreClosed) {
    FTCP.setMaxSessions(2);
    restart();
    TRawConnection first(port());
    TRawConnection second(port());
    // Calls on both connections make sure two sessions are up before the third connects.
    first.call(request(1, "TProbe.Count"));
    second.call(request(1, "TProbe.Count"));

    TRawConnection third(port());
    const auto busy = third.readFrame();
    ASSERT_TRUE(busy.has_value());
    EXPECT_TRUE(startsWith(busy->FMessage, cBusyReply)) << busy->FMessage;
    EXPECT_TRUE(third.closedByServer());

    first.close();
    // Once the closed session is counted out, a new one fits under the cap of 2.
    ASSERT_TRUE(eventually([&] { return FTCP.activeSessions() == 1; }));
    TRawConnection fourth(port());
    EXPECT_EQ(fourth.call(request(2, "TEcho.Echo", R"(["in"])")),
              R"({"jsonrpc":"2.0","id":2,"result":"in"})");
}

TEST_F(RemoteServerFixture, OnePeerAddressCannotTakeEverySession) {
    FTCP.setMaxSessionsPerPeer(2);
    restart();
    TRawConnection first(port(), "127.0.0.1", "127.0.0.2");
    TRawConnection second(port(), "127.0.0.1", "127.0.0.2");
    first.call(request(1, "TProbe.Count"));
    second.call(request(1, "TProbe.Count"));

    TRawConnection third(port(), "127.0.0.1", "127.0.0.2");
    const auto busy = third.readFrame();
    ASSERT_TRUE(busy.has_value());
    EXPECT_TRUE(startsWith(busy->FMessage, cBusyReply)) << busy->FMessage;
    EXPECT_TRUE(third.closedByServer());

    TRawConnection other(port(), "127.0.0.1", "127.0.0.3");
    EXPECT_EQ(other.call(request(2, "TEcho.Echo", R"(["other"])")),
              R"({"jsonrpc":"2.0","id":2,"result":"other"})");
    first.close();
    ASSERT_TRUE(eventually([&] { return FTCP.activeSessions() == 2; }));
    TRawConnection again(port(), "127.0.0.1", "127.0.0.2");
    EXPECT_EQ(again.call(request(3, "TEcho.Echo", R"(["again"])")),
              R"({"jsonrpc":"2.0","id":3,"result":"again"})");
}

// A message counts with its inflated size, until its reply is out; a request that
// does not fit gets the busy reply and its session goes on.
TEST_F(RemoteServerFixture, MessagesInFlightShareOneBudget) {
    // Within a budget of 1000000 bytes, the Sleep request with its 600000-byte pad is held while
    // it sleeps, counted at its inflated size although it was sent compressed.
    FTCP.setInFlightBudget(1000000);
    restart();
    const std::string pad(600000, 'p');
    TRawConnection slow(port());
    slow.sendMessage(R"({"jsonrpc":"2.0","id":1,"method":"TGate.Sleep","params":["400"],"x":")" +
                         pad + "\"}",
                     true);
    ASSERT_TRUE(eventually([&] { return FTCP.bytesInFlight() > 600000; }));

    // A second 600000-byte message would pass 1000000 in total, so it gets the busy reply, but its
    // session stays open for the retry below.
    TRawConnection other(port());
    const std::string echo =
        request(2, "TEcho.Echo", QStringLiteral("[\"%1\"]").arg(QString::fromStdString(pad)));
    other.sendMessage(echo, true);
    const auto busy = other.readFrame();
    ASSERT_TRUE(busy.has_value());
    EXPECT_TRUE(startsWith(busy->FMessage, cBusyReply)) << busy->FMessage;

    EXPECT_EQ(slow.readFrame()->FMessage, R"({"jsonrpc":"2.0","id":1,"result":"awake"})");
    // Once the slow reply is out, the budget is back at 0 and the same echo fits.
    ASSERT_TRUE(eventually([&] { return FTCP.bytesInFlight() == 0; }));
    other.sendMessage(echo, true);
    EXPECT_EQ(other.readFrame()->FMessage, R"({"jsonrpc":"2.0","id":2,"result":")" + pad + "\"}");
    // A plain frame over the budget is skipped unheld, and the next one is served.
    other.send(header(1000002, 0) + std::string(1000001, ' ') +
               encodeFrame(request(3, "TEcho.Echo", R"(["after"])")));
    // The length 1000002 includes the flag byte, so the payload is 1000001 bytes, more than the
    // whole budget by itself; the busy reply comes first, then id 3.
    EXPECT_TRUE(startsWith(other.readFrame()->FMessage, cBusyReply));
    EXPECT_EQ(other.readFrame()->FMessage, R"({"jsonrpc":"2.0","id":3,"result":"after"})");
    // The budget is given back once the reply is sent, which may come after the
    // client has read it.
    EXPECT_TRUE(eventually([&] { return FTCP.bytesInFlight() == 0; }));
}

TEST_F(RemoteServerFixture, StopClosesLiveSessionsAndDestroysTheirInstances) {
    // Three sessions in different states: idle between calls, partway through a 50-byte frame, and
    // inside a 200 ms Sleep.
    TRawConnection idle(port());
    idle.call(request(1, "TProbe.Count"));
    TRawConnection partial(port());
    partial.call(request(1, "TProbe.Count"));
    partial.send(header(50, 0) + "{");
    TRawConnection busy(port());
    busy.sendMessage(request(1, "TGate.Sleep", R"(["200"])"));
    ASSERT_TRUE(eventually([&] { return FTCP.activeSessions() == 3; }));

    // Stop must return with everything torn down: no port, no sessions, every probe instance
    // destroyed, and each client sees its connection end without a reply.
    FServer.Stop();
    EXPECT_FALSE(FServer.Started());
    EXPECT_EQ(FTCP.boundPort(), 0);
    EXPECT_EQ(FTCP.activeSessions(), 0);
    EXPECT_EQ(FClasses.FProbe->FLive, 0);
    EXPECT_FALSE(idle.readFrame().has_value());
    EXPECT_FALSE(partial.readFrame().has_value());
    EXPECT_FALSE(busy.readFrame().has_value());

    // A second Stop on a stopped server does nothing, and Start then serves again.
    FServer.Stop();
    FServer.Start();
    TRawConnection again(port());
    EXPECT_EQ(again.call(request(3, "TEcho.Echo", R"(["back"])")),
              R"({"jsonrpc":"2.0","id":3,"result":"back"})");
}

TEST_F(RemoteServerFixture, ListensOnIPv4AndIPv6Loopback) {
    TRawConnection v4(port(), "127.0.0.1");
    EXPECT_EQ(v4.call(request(1, "TEcho.Echo", R"(["v4"])")),
              R"({"jsonrpc":"2.0","id":1,"result":"v4"})");
    TRawConnection v6(port(), "::1");
    // Without an IPv6 loopback the connect fails and the test is skipped rather than failed.
    if (!v6.connected())
        GTEST_SKIP() << "no IPv6 loopback here";
    EXPECT_EQ(v6.call(request(1, "TEcho.Echo", R"(["v6"])")),
              R"({"jsonrpc":"2.0","id":1,"result":"v6"})");
}

TEST_F(RemoteServerFixture, FailedStartRaisesTheSocketErrorAndStaysStopped) {
    const int taken = port();
    struct TCase {
        int FPort;
        const char* FMessagePart;
    };
    // The port still held by the fixture's server gives the system's address-in-use text. 70000
    // and -1 lie outside the TCP range of 0 to 65535, and the message must name them.
    for (const TCase& row :
         {TCase{taken, "Address already in use"}, TCase{70000, "70000"}, TCase{-1, "-1"}}) {
        // A separate server per row, so the fixture's server keeps its port.
        TRemoteServer other;
        TTCPServerTransport tcp(other);
        tcp.setPort(row.FPort);
        try {
            other.Start();
            ADD_FAILURE() << "started on " << row.FPort;
        } catch (const Exception& error) {
            EXPECT_TRUE(error.message().contains(row.FMessagePart))
                << error.message().toStdString();
        }
        EXPECT_FALSE(other.Started());
        EXPECT_EQ(tcp.boundPort(), 0);
    }
}

TEST_F(RemoteServerFixture, UnknownFilterFailsTheStart) {
    FServer.Stop();
    // The zlib filter from SetUp stays in the list, and adding the unknown Encryption filter makes
    // Start throw and leaves the server stopped.
    FTCP.addFilter("Encryption");
    EXPECT_THROW(FServer.Start(), Exception);
    EXPECT_FALSE(FServer.Started());
}
