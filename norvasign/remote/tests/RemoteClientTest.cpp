/*
 * Tests the client end of the JSON-RPC link, first against a real TRemoteServer and then against
 * bare loopback sockets that send fixed bytes or stay silent. RemoteClientFixture starts a server
 * with the echo class and the zlib filter, and each test opens a TRemoteClient on its bound port.
 * The foreign cases check which TRemoteErrorKind each wrong answer yields and that the client ends
 * up disconnected. The timeout case checks the unreachable error and its text when nothing comes
 * back in time.
 */
#include "RemoteClient.h"

#include "RemoteFrame.h"
#include "RemoteServer.h"
#include "RemoteTestSupport.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <optional>
#include <thread>

namespace {

// A listening loopback socket that answers its first connection with fixed bytes, or
// with nothing at all: then it reads until the client gives up.
class TForeignServer final {
public:
    // Binds to loopback with a zeroed port so the system picks one, then reads the chosen port
    // back with getsockname. The accept thread starts only after FPort is set, and it accepts one
    // connection.
    explicit TForeignServer(std::optional<std::string> AAnswer)
        : FAnswer(std::move(AAnswer)) {
        FListen.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(FListen.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(FListen.fd(), 4);
        socklen_t size = sizeof address;
        ::getsockname(FListen.fd(), reinterpret_cast<sockaddr*>(&address), &size);
        FPort = ntohs(address.sin_port);
        // The destructor joins before any member is destroyed, so FAnswer and FListen stay valid
        // for the whole run of the thread. Because accept blocks and the destructor waits for the
        // thread, a client must connect to every instance.
        FThread = std::thread([this] {
            TFileDescriptor client(::accept(FListen.fd(), nullptr, nullptr));
            char request[256];
            if (!FAnswer) {
                // With no answer, reads until recv reports the close (0) or an error, so the
                // client meets a peer that accepts but never replies.
                while (::recv(client.fd(), request, sizeof request, 0) > 0) {
                }
                return;
            }
            // Reads once so the request has arrived before the answer goes out; an empty answer
            // (ClosesSilently) sends nothing and closes.
            [[maybe_unused]] const ssize_t got = ::recv(client.fd(), request, sizeof request, 0);
            sendAll(client.fd(), *FAnswer);
            finishSending(client.fd(), std::chrono::milliseconds(500));
        });
    }
    ~TForeignServer() { FThread.join(); }
    TForeignServer(const TForeignServer&) = delete;
    TForeignServer& operator=(const TForeignServer&) = delete;

    int port() const { return FPort; }

private:
    std::optional<std::string> FAnswer;
    TFileDescriptor FListen;
    int FPort = 0;
    std::thread FThread;
};

} // namespace

class RemoteClientFixture : public testing::Test {
protected:
    void SetUp() override {
        FEcho.OnGetClass = [this] {
            return FClasses.echo();
        };
        FTCP.addFilter("ZLibCompression", {"CompressMoreThan=1024"});
        FServer.Start();
    }

    int port() const { return FTCP.boundPort(); }

    TTestClasses FClasses;
    TRemoteServer FServer;
    TTCPServerTransport FTCP{FServer};
    TServerClass FEcho{FServer};
};

TEST_F(RemoteClientFixture, CallsKeepOneSessionAndCarryLargeTextsBothWays) {
    TRemoteClient client("127.0.0.1", port());
    // 300000 'ç' take two UTF-8 bytes each, far above the 1024-byte threshold set in SetUp, and
    // the trailing \r and " need JSON escapes, so the echo must survive compression and escaping
    // both ways.
    const QString large = QString(300000, u'ç') + u'\r' + u'"';
    EXPECT_EQ(client.call("TEcho", "Echo", {large}), large);
    // Lower-case class and method names still reach TEcho.Join.
    EXPECT_EQ(client.call("techo", "join", {"a", "b"}), "a|b");
    try {
        client.call("TEcho", "Fail");
        ADD_FAILURE() << "no error";
    } catch (const TRemoteError& error) {
        EXPECT_EQ(error.kind(), TRemoteErrorKind::rekRpc);
        EXPECT_EQ(error.code(), -32603);
    }
    EXPECT_TRUE(client.connected()) << "a JSON-RPC error leaves the session open";
    EXPECT_EQ(client.call("TEcho", "Echo", {"still"}), "still");
}

struct TForeignCase {
    const char* FName;
    bool FListens;
    std::string FAnswer;
    TRemoteErrorKind FKind;
};

class RemoteClientForeign : public testing::TestWithParam<TForeignCase> {};

TEST_P(RemoteClientForeign, TellsUnreachableFromForeignProtocolsFromServerErrors) {
    std::optional<TForeignServer> server;
    if (GetParam().FListens)
        server.emplace(GetParam().FAnswer);
    const TDeadPort dead;
    TRemoteClient client("127.0.0.1", server ? server->port() : dead.port(),
                         std::chrono::seconds(5));
    try {
        client.call("TSMSignService", "getListCertificate");
        ADD_FAILURE() << "no error";
    } catch (const TRemoteError& error) {
        EXPECT_EQ(error.kind(), GetParam().FKind) << error.message().toStdString();
    }
    // Every row, the -32000 rekRpc one included, must leave the client disconnected, unlike the
    // in-session error above.
    EXPECT_FALSE(client.connected());
}

// A peer that closes without a reply counts as unreachable, like a refused connect. Bytes that are
// not a valid JSON-RPC reply to this call are a protocol error. Only a well-formed error object
// becomes rekRpc.
INSTANTIATE_TEST_SUITE_P(
    Cases, RemoteClientForeign,
    testing::Values(
        TForeignCase{"NothingListens", false, "", TRemoteErrorKind::rekUnreachable},
        TForeignCase{"ClosesSilently", true, "", TRemoteErrorKind::rekUnreachable},
        TForeignCase{"Http", true, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n",
                     TRemoteErrorKind::rekProtocol},
        TForeignCase{"FrameWithoutJson", true, rawFrame(cFlagPlain, "hello"),
                     TRemoteErrorKind::rekProtocol},
        TForeignCase{"JsonButNotRpc", true, rawFrame(cFlagPlain, R"({"id":1,"result":"x"})"),
                     TRemoteErrorKind::rekProtocol},
        TForeignCase{"ResultForAnotherId", true,
                     rawFrame(cFlagPlain, R"({"jsonrpc":"2.0","id":9,"result":"x"})"),
                     TRemoteErrorKind::rekProtocol},
        TForeignCase{
            "Busy", true,
            rawFrame(cFlagPlain,
                     R"({"jsonrpc":"2.0","id":null,"error":{"code":-32000,"message":"ocupado"}})"),
            TRemoteErrorKind::rekRpc}),
    [](const auto& AInfo) { return std::string(AInfo.param.FName); });

// The server never replies, so the 300 ms timeout decides, and the message gives it in seconds as
// 0.3.
TEST(RemoteClientTimeout, ServerThatNeverAnswersIsUnreachableAfterTheTimeOut) {
    TForeignServer server(std::nullopt);
    TRemoteClient client("127.0.0.1", server.port(), std::chrono::milliseconds(300));
    try {
        client.call("TSMSignService", "getListCertificate");
        ADD_FAILURE() << "no error";
    } catch (const TRemoteError& error) {
        EXPECT_EQ(error.kind(), TRemoteErrorKind::rekUnreachable);
        EXPECT_EQ(error.message(), QStringLiteral("O servidor não respondeu em 0.3 s."));
    }
    EXPECT_FALSE(client.connected());
}
