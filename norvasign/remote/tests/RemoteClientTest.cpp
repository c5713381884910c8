#include "RemoteClient.h"

#include "CallCommand.h"
#include "RemoteFrame.h"
#include "RemoteServer.h"
#include "RemoteTestSupport.h"

#include <QTemporaryDir>

#include "TestFiles.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <optional>
#include <sstream>
#include <thread>

namespace {

// Stands in for the sign service: its results follow the serial number.
class TFakeSignService final {
public:
    QString getListCertificate() { return QStringLiteral("\"CN=Ana; SA\";CN=Bruno"); }
    QString SignDocument(const QString& AXMLNF, const QString& ASerialNumber) {
        if (ASerialNumber == u"bad")
            return QStringLiteral(
                "[Certificado] Erro ao Obter o Certificado!\rCertificado Digital não encontrado!");
        if (ASerialNumber == u"lost")
            return {};
        return QStringLiteral("<signed by=\"%1\">%2</signed>").arg(ASerialNumber, AXMLNF);
    }
};

// A listening loopback socket that answers every connection with fixed bytes.
class TForeignServer final {
public:
    explicit TForeignServer(std::string AAnswer)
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
        FThread = std::thread([this] {
            TSocket client(::accept(FListen.fd(), nullptr, nullptr));
            char request[256];
            [[maybe_unused]] const ssize_t got = ::recv(client.fd(), request, sizeof request, 0);
            sendAll(client.fd(), FAnswer);
            finishSending(client.fd(), std::chrono::milliseconds(500));
        });
    }
    ~TForeignServer() { FThread.join(); }
    TForeignServer(const TForeignServer&) = delete;
    TForeignServer& operator=(const TForeignServer&) = delete;

    int port() const { return FPort; }

private:
    std::string FAnswer;
    TSocket FListen;
    int FPort = 0;
    std::thread FThread;
};

// A port on which nothing listens: bound, then closed again.
int deadPort() {
    TSocket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(socket.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    ::getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&address), &size);
    return ntohs(address.sin_port);
}

} // namespace

class RemoteClientFixture : public testing::Test {
protected:
    void SetUp() override {
        FEcho.OnGetClass = [this] {
            return FClasses.echo();
        };
        FSign.OnGetClass = [] {
            return TServerClassDef::of<TFakeSignService>("TSMSignService")
                .method("getListCertificate", {}, &TFakeSignService::getListCertificate)
                .method("SignDocument", {"AXMLNF", "ASerialNumber"},
                        &TFakeSignService::SignDocument);
        };
        FTCP.addFilter("ZLibCompression", {"CompressMoreThan=1024"});
        FServer.Start();
    }

    int port() const { return FTCP.boundPort(); }

    TTestClasses FClasses;
    TRemoteServer FServer;
    TTCPServerTransport FTCP{FServer};
    TServerClass FEcho{FServer};
    TServerClass FSign{FServer};
};

TEST_F(RemoteClientFixture, CallsKeepOneSessionAndCarryLargeTextsBothWays) {
    TRemoteClient client("127.0.0.1", port());
    const QString large = QString(300000, u'ç') + u'\r' + u'"';
    EXPECT_EQ(client.call("TEcho", "Echo", {large}), large);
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
    TRemoteClient client("127.0.0.1", server ? server->port() : deadPort(),
                         std::chrono::seconds(5));
    try {
        client.call("TSMSignService", "getListCertificate");
        ADD_FAILURE() << "no error";
    } catch (const TRemoteError& error) {
        EXPECT_EQ(error.kind(), GetParam().FKind) << error.message().toStdString();
    }
    EXPECT_FALSE(client.connected());
}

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

struct TCallCase {
    const char* FName;
    QStringList FArgs; // "{port}" stands for the test server's port, "{dead}" for a closed one
    std::string FInput;
    TCallExit FExit;
    std::string FOut;
    QString FErrPart;
};

class NorvasignCall : public RemoteClientFixture, public testing::WithParamInterface<TCallCase> {};

TEST_P(NorvasignCall, PrintsResultsAndExitsWithTheirCode) {
    const TCallCase& row = GetParam();
    QTemporaryDir folder;
    const QString document = folder.filePath("nota.xml");
    writeBytes(document, "<nota>é</nota>");
    const QString config = folder.filePath("Norvasign.ini");
    writeBytes(config, QStringLiteral("[CONFIGURACAO]\nPORTA=%1\n").arg(port()).toLatin1());
    QStringList args;
    for (QString arg : row.FArgs)
        args << arg.replace("{port}", QString::number(port()))
                    .replace("{dead}", QString::number(deadPort()))
                    .replace("{file}", document);
    std::istringstream in(row.FInput);
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(runNorvasignCall(args, in, out, err, config), row.FExit) << err.str();
    EXPECT_EQ(out.str(), row.FOut);
    EXPECT_TRUE(QString::fromStdString(err.str()).contains(row.FErrPart)) << err.str();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NorvasignCall,
    testing::Values(TCallCase{"List",
                              {"--port", "{port}", "list"},
                              "",
                              TCallExit::ceOk,
                              "\"CN=Ana; SA\";CN=Bruno\n",
                              ""},
                    TCallCase{"ListPortFromConfig",
                              {"--host=localhost", "list"},
                              "",
                              TCallExit::ceOk,
                              "\"CN=Ana; SA\";CN=Bruno\n",
                              ""},
                    TCallCase{"SignFile",
                              {"--port={port}", "sign", "--serial", "0A1B", "{file}"},
                              "",
                              TCallExit::ceOk,
                              "<signed by=\"0A1B\"><nota>é</nota></signed>",
                              ""},
                    TCallCase{"OptionsAnywhere",
                              {"sign", "{file}", "--serial=77", "--port", "{port}"},
                              "",
                              TCallExit::ceOk,
                              "<signed by=\"77\"><nota>é</nota></signed>",
                              ""},
                    TCallCase{"SignStdinWindows1252",
                              {"--port", "{port}", "sign", "--serial", "77", "-"},
                              "<a>\xe9</a>",
                              TCallExit::ceOk,
                              "<signed by=\"77\"><a>é</a></signed>",
                              ""},
                    TCallCase{"FailureText",
                              {"--port", "{port}", "sign", "--serial", "bad", "-"},
                              "<a/>",
                              TCallExit::ceFailure,
                              "",
                              "Certificado Digital não encontrado!"},
                    TCallCase{"EmptyResult",
                              {"--port", "{port}", "sign", "--serial", "lost", "-"},
                              "<a/>",
                              TCallExit::ceFailure,
                              "",
                              "não assinou"},
                    TCallCase{
                        "MissingFile",
                        {"--port", "{port}", "sign", "--serial", "1", "/nonexistent/nota.xml"},
                        "",
                        TCallExit::ceFailure,
                        "",
                        "não foi possível ler"},
                    TCallCase{"Unreachable",
                              {"--port", "{dead}", "list"},
                              "",
                              TCallExit::ceUnreachable,
                              "",
                              "inacessível"},
                    TCallCase{"SignWithoutSerial",
                              {"--port", "{port}", "sign", "-"},
                              "",
                              TCallExit::ceUnreachable,
                              "",
                              "Uso: norvasign-call"},
                    TCallCase{"UnknownCommand",
                              {"--port", "{port}", "verify"},
                              "",
                              TCallExit::ceUnreachable,
                              "",
                              "comando incorreto"},
                    TCallCase{"BadPort",
                              {"--port", "70000", "list"},
                              "",
                              TCallExit::ceUnreachable,
                              "",
                              "porta inválida"}),
    [](const auto& AInfo) { return std::string(AInfo.param.FName); });
