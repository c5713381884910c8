/*
 * Checks TPyxServicesDaemon end to end: routing by the first path segment, the reply bytes and
 * headers, the trace records each request leaves, service registration, and how the daemon starts,
 * stops and is destroyed. Most tests start a TTestDaemon on a loopback port, talk to it in raw
 * HTTP, then read back the trace records. The first record of a request is its node, and a refusal
 * or error appears as its child. The stop and destruction tests hold a request inside TGateService
 * to check that in-flight work finishes before the daemon goes down.
 */
#include "PyxServicesDaemon.h"

#include "PyxVersion.h"
#include "SystemError.h"
#include "TestHttpClient.h"
#include "TestServices.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <future>
#include <thread>

namespace {

// The banner that "/" answers with: two lines of 35 and 14 characters joined by CRLF, 51 bytes in
// all.
const std::string cBanner = "Tessaran Network Services Framework\r\nversion: 1.0.1";

// Expected bodies are written in UTF-8 in the source, while the daemon's own replies are
// ISO-8859-1. This converts a literal to those bytes.
std::string latin1(const char* AText) {
    return QString::fromUtf8(AText).toLatin1().toStdString();
}

// Keeps the records whose FParent equals AParent, in their original order.
std::vector<TPyxTraceRecord> childrenOf(const std::vector<TPyxTraceRecord>& ARecords,
                                        std::uint64_t AParent) {
    std::vector<TPyxTraceRecord> children;
    for (const TPyxTraceRecord& record : ARecords) {
        if (record.FParent == AParent)
            children.push_back(record);
    }
    return children;
}

TEST(PyxServicesDaemon, StampsTheFrameworkVersion) {
    EXPECT_EQ(pyxFrameworkVersion(), QStringLiteral("1.0.1"));
    EXPECT_EQ(pyxBanner().toStdString(), cBanner);
}

TEST(PyxServicesDaemon, AnswersTheEmptyPathWithTheBannerWithoutASocket) {
    // HandleCommand is called directly without SetActive, so no socket is opened. Both the empty
    // path and "/" give the banner with no Content-Type.
    TPyxServicesDaemon daemon(0, TPyxListenScope::lsLoopback);
    for (const char* path : {"", "/"}) {
        TPyxHttpRequest request;
        request.FMethod = QStringLiteral("GET");
        request.FPath = QString::fromLatin1(path);
        TPyxHttpReply reply;
        daemon.HandleCommand({}, request, reply);
        EXPECT_EQ(reply.status(), 200);
        EXPECT_EQ(reply.contentText().toStdString(), cBanner);
        EXPECT_TRUE(reply.contentType().isEmpty());
    }
}

struct TRouteCase {
    const char* FName;
    const char* FTarget;
    int FStatus;
    const char* FBody;  // UTF-8; sent in ISO-8859-1 unless the reply is XML
    const char* FTrace; // the right text of the request's child node, or null for none
};

class DaemonRoute : public ::testing::TestWithParam<TRouteCase> {};

TEST_P(DaemonRoute, RoutesByTheFirstSegment) {
    TTestDaemon test;
    test.start();
    const TRouteCase& route = GetParam();
    const TRawReply reply = httpExchange(test.port(), rawRequest("GET", route.FTarget));
    EXPECT_EQ(reply.FStatus, route.FStatus);
    EXPECT_EQ(reply.header("pyx-version").value_or("none"), "1.0.1");
    EXPECT_EQ(reply.header("Connection").value_or("none"), "close");
    // Replies of an XML service are UTF-8; the daemon's own are ISO-8859-1.
    const std::string body = reply.header("Content-Type") ? route.FBody : latin1(route.FBody);
    EXPECT_EQ(reply.FBody, body);

    const auto records = test.records();
    ASSERT_FALSE(records.empty());
    // The first record is the request's node. A refusal adds one child whose left text is the
    // status and whose right text is the reason.
    const auto children = childrenOf(records, records.front().FId);
    if (!route.FTrace) {
        EXPECT_TRUE(children.empty());
        return;
    }
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(children[0].FLeft, QString::number(route.FStatus));
    EXPECT_EQ(children[0].FRight, QString::fromUtf8(route.FTrace));
}

// The expected names show how the first segment is cut. Matching is case-sensitive, and "//x"
// yields "/x". A decoded '?' stays in the name, except in "/a%3Fb", where the name stops at it and
// is "a".
INSTANTIATE_TEST_SUITE_P(
    Paths, DaemonRoute,
    ::testing::Values(
        TRouteCase{"root", "/", 200, "Tessaran Network Services Framework\r\nversion: 1.0.1",
                   nullptr},
        TRouteCase{"rootWithQuery", "/?a=b", 200,
                   "Tessaran Network Services Framework\r\nversion: 1.0.1", nullptr},
        // The service answers: it has no operation here.
        TRouteCase{"serviceOnly", "/shutdown-service", 404, "Operação do serviço não encontrada!",
                   "Nome de método não encontrado: "},
        TRouteCase{"serviceOperation", "/shutdown-service/isShutdownTime", 200,
                   "<?xml version=\"1.0\" encoding=\"utf-8\"?><pyx-xml-resposta><isShutdownTime>"
                   "<![CDATA[-1]]></isShutdownTime></pyx-xml-resposta>",
                   nullptr},
        TRouteCase{"nameWithCase", "/Shutdown-Service/isShutdownTime", 404,
                   "Serviço Não Encontrado!", "Serviço não encontrado: Shutdown-Service"},
        TRouteCase{"doubleSlash", "//x", 404, "Serviço Não Encontrado!",
                   "Serviço não encontrado: /x"},
        TRouteCase{"encodedQuestionBeforeSlash", "/a%3Fb/c", 404, "Serviço Não Encontrado!",
                   "Serviço não encontrado: a?b"},
        TRouteCase{"encodedQuestion", "/a%3Fb", 404, "Serviço Não Encontrado!",
                   "Serviço não encontrado: a"},
        TRouteCase{"encodedQuestionFirst", "/%3Fb", 404, "Serviço Não Encontrado!",
                   "Serviço não encontrado: ?b"},
        TRouteCase{"encodedName", "/servi%C3%A7o", 404, "Serviço Não Encontrado!",
                   "Serviço não encontrado: serviço"}),
    [](const auto& AInfo) { return std::string(AInfo.param.FName); });

TEST(PyxServicesDaemon, RepliesOfTheDaemonCarryNoContentTypeAndTheirLengthInBytes) {
    TTestDaemon test;
    test.start();
    const TRawReply banner = httpExchange(test.port(), rawRequest("GET", "/"));
    EXPECT_EQ(banner.FBody, cBanner);
    EXPECT_FALSE(banner.header("Content-Type"));
    // Content-Length counts bytes: 51 for the banner and 23 for the ISO-8859-1 not-found text.
    EXPECT_EQ(banner.header("Content-Length").value_or(""), "51");
    const TRawReply missing = httpExchange(test.port(), rawRequest("GET", "/nada"));
    EXPECT_EQ(missing.FBody, "Servi\xe7o N\xe3o Encontrado!");
    EXPECT_EQ(missing.header("Content-Length").value_or(""), "23");
    EXPECT_FALSE(missing.header("Cache-control"));
}

TEST(PyxServicesDaemon, RefusesADisabledServiceForAnyPathBelowIt) {
    TTestDaemon test;
    // Disabled before start and re-enabled later on the running daemon, showing the check is made
    // per request.
    test.shutdown().SetEnabled(false);
    test.start();
    for (const char* target :
         {"/shutdown-service", "/shutdown-service/isShutdownTime", "/shutdown-service/a/b"}) {
        const TRawReply reply = httpExchange(test.port(), rawRequest("POST", target));
        EXPECT_EQ(reply.FStatus, 403) << target;
        EXPECT_EQ(reply.FBody, "Servi\xe7o Desabilitado!");
        EXPECT_EQ(reply.header("pyx-version").value_or(""), "1.0.1");
    }
    const auto records = test.records();
    // Three requests, each with a request node and a 403 child, give six records.
    ASSERT_EQ(records.size(), 6u);
    EXPECT_EQ(records[1].FParent, records[0].FId);
    EXPECT_EQ(records[1].FLeft, QStringLiteral("403"));
    EXPECT_EQ(records[1].FRight, QStringLiteral("Serviço desabilitado: shutdown-service"));
    test.shutdown().SetEnabled(true);
    EXPECT_EQ(httpExchange(test.port(), rawRequest("GET", "/shutdown-service/x")).FStatus, 200);
}

TEST(PyxServicesDaemon, OfTwoServicesUnderOneNameTheFirstRegisteredAnswers) {
    TTestDaemon test;
    TPyxServicesDaemon& daemon = test.daemon();
    // Both services are named "twin". The order of the SetDaemon calls, not of adoptService,
    // decides which one is found first.
    auto& first = daemon.adoptService(std::make_unique<TTaggedService>("twin", "primeiro"));
    auto& second = daemon.adoptService(std::make_unique<TTaggedService>("twin", "segundo"));
    second.SetDaemon(&daemon);
    first.SetDaemon(&daemon);
    test.start();
    // second was registered first, so it answers.
    EXPECT_EQ(httpExchange(test.port(), rawRequest("GET", "/twin")).FBody, "segundo");
    // Registering again moves a service to the end of the list.
    second.SetDaemon(&daemon);
    // After the move, first stands ahead of second and answers.
    EXPECT_EQ(httpExchange(test.port(), rawRequest("GET", "/twin")).FBody, "primeiro");
    // Unregistering first leaves second as the only "twin" and clears first's daemon.
    first.SetDaemon(nullptr);
    EXPECT_EQ(httpExchange(test.port(), rawRequest("GET", "/twin")).FBody, "segundo");
    EXPECT_EQ(first.Daemon(), nullptr);
}

TEST(PyxServicesDaemon, AnswersOneRequestPerConnectionAndCloses) {
    TTestDaemon test;
    test.start();
    // Two requests go on one connection. Only the first is answered before the close, so the reply
    // is the banner and "/nada" never gets its 404.
    const std::string twice = rawRequest("GET", "/") + rawRequest("GET", "/nada");
    const TRawReply reply = httpExchange(test.port(), twice);
    EXPECT_EQ(reply.FStatus, 200);
    EXPECT_EQ(reply.FBody, cBanner);
}

TEST(PyxServicesDaemon, HandlesEveryMethodAlike) {
    TTestDaemon test;
    test.start();
    // The method does not change routing: each one gets the service's reply to operation x.
    for (const char* method : {"GET", "POST", "PUT", "DELETE", "PATCH", "OPTIONS", "BREW"}) {
        const TRawReply reply =
            httpExchange(test.port(), rawRequest(method, "/shutdown-service/x"));
        EXPECT_EQ(reply.FStatus, 200) << method;
        EXPECT_NE(reply.FBody.find("<x/>"), std::string::npos) << method;
    }
    const TRawReply head = httpExchange(test.port(), rawRequest("HEAD", "/shutdown-service/x"));
    EXPECT_EQ(head.FStatus, 200);
    EXPECT_TRUE(head.FBody.empty());
    // A HEAD reply has no body but still declares the length the body would have.
    EXPECT_NE(head.header("Content-Length").value_or("0"), "0");
}

TEST(PyxServicesDaemon, TracesEachRequestWithItsHeaderLinesAndCredentialsHidden) {
    TTestDaemon test;
    test.start();
    TTestConnection connection(test.port());
    ASSERT_TRUE(connection.send(rawRequest("GET", "/shutdown-service/nada?q=1",
                                           {{"Authorization", "Basic c2VjcmV0"},
                                            {"proxy-authorization", "Bearer t0ken"},
                                            {"COOKIE", "session=abc"},
                                            {"X-Other", "visible"}})));
    const TRawReply reply = parseRawReply(connection.readAll());
    EXPECT_EQ(reply.FStatus, 404);

    const auto records = test.records();
    ASSERT_EQ(records.size(), 2u);
    const TPyxTraceRecord& request = records[0];
    EXPECT_EQ(request.FParent, 0u);
    // The node's left text is the method and the path without the query. Its right text names the
    // source and destination addresses.
    EXPECT_EQ(request.FLeft, QStringLiteral("GET /shutdown-service/nada"));
    EXPECT_EQ(request.FRight, QStringLiteral("src=127.0.0.1:%1 dst=127.0.0.1:%2")
                                  .arg(connection.localPort())
                                  .arg(test.port()));
    // The values of Authorization, proxy-authorization and Cookie are replaced by ***, whatever
    // the case of their names. Other lines, including the Host line that rawRequest adds first,
    // are kept as sent.
    EXPECT_EQ(request.FLines,
              QStringList({QStringLiteral("Host: test"), QStringLiteral("Authorization: ***"),
                           QStringLiteral("proxy-authorization: ***"),
                           QStringLiteral("COOKIE: ***"), QStringLiteral("X-Other: visible")}));
    EXPECT_EQ(records[1].FParent, request.FId);
    EXPECT_EQ(records[1].FLeft, QStringLiteral("404"));
    EXPECT_EQ(records[1].FRight, QStringLiteral("Nome de método não encontrado: nada"));
}

TEST(PyxServicesDaemon, TracesNothingWhileTraceRequestsIsOff) {
    TTestDaemon test;
    test.daemon().SetTraceRequests(false);
    test.shutdown().SetTraceXML(true);
    test.start();
    // Even with the service's XML trace on and malformed bodies sent, no request, routing error or
    // service error leaves a record.
    for (const char* target : {"/", "/nada", "/shutdown-service/nada", "/shutdown-service/fail",
                               "/shutdown-service/isShutdownTime"})
        httpExchange(test.port(), rawRequest("POST", target, {}, "<not xml"));
    EXPECT_TRUE(test.records().empty());
    test.daemon().SetTraceRequests(true);
    httpExchange(test.port(), rawRequest("GET", "/"));
    // Once tracing is back on, a banner request leaves only its node, since it has no error.
    EXPECT_EQ(test.records().size(), 1u);
}

TEST(PyxServicesDaemon, AnswersAnErrorThatEscapesAServiceWith500AndItsMessage) {
    TTestDaemon test;
    test.daemon()
        .adoptService(std::make_unique<TTaggedService>("broken", "Falha de teste: ação", true))
        .SetDaemon(&test.daemon());
    test.start();
    const TRawReply reply = httpExchange(test.port(), rawRequest("GET", "/broken/op"));
    // An error escaping the service becomes a 500 whose body is its message in ISO-8859-1, with no
    // Content-Type.
    EXPECT_EQ(reply.FStatus, 500);
    EXPECT_EQ(reply.FBody, "Falha de teste: a\xe7\xe3o");
    EXPECT_FALSE(reply.header("Content-Type"));
    EXPECT_EQ(reply.header("pyx-version").value_or(""), "1.0.1");
}

TEST(PyxServicesDaemon, ServesIpv6LoopbackToo) {
    TTestDaemon test;
    test.start();
    TTestConnection connection(test.port(), "::1");
    // Hosts without an IPv6 loopback skip the test rather than fail it.
    if (!connection.connected())
        GTEST_SKIP() << "no IPv6 loopback here";
    ASSERT_TRUE(connection.send(rawRequest("GET", "/")));
    EXPECT_EQ(parseRawReply(connection.readAll()).FStatus, 200);
    const auto records = test.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].FRight,
              QStringLiteral("src=::1:%1 dst=::1:%2").arg(connection.localPort()).arg(test.port()));
}

TEST(PyxServicesDaemon, RefusesAPortInUseWithTheSocketLayersText) {
    TTestDaemon first;
    first.start();
    TPyxServicesDaemon second(first.port(), TPyxListenScope::lsLoopback);
    try {
        // Binding the port in use must throw TSystemError carrying EADDRINUSE, with a message that
        // holds the port and the system's text for that code.
        second.SetActive(true);
        FAIL() << "a second daemon listened on a port in use";
    } catch (const TSystemError& AError) {
        EXPECT_EQ(AError.code(), EADDRINUSE);
        EXPECT_EQ(AError.message(), QStringLiteral("Não foi possível abrir a porta %1: %2")
                                        .arg(first.port())
                                        .arg(systemErrorText(EADDRINUSE)));
    }
    // The failed start leaves the second daemon inactive and the first still serving.
    EXPECT_FALSE(second.Active());
    EXPECT_EQ(httpExchange(first.port(), rawRequest("GET", "/")).FStatus, 200);
}

TEST(PyxServicesDaemon, StopsAndStartsAgainOnTheSamePort) {
    TTestDaemon test;
    // Port 0 lets the system pick a free port, which port() then reports for the restart.
    test.daemon().HTTPServer().settings().FPort = 0;
    test.start();
    const int port = test.port();
    test.daemon().SetActive(false);
    EXPECT_FALSE(test.daemon().Active());
    // With the daemon stopped, the test expects no reply, seen as status 0.
    EXPECT_EQ(httpExchange(port, rawRequest("GET", "/")).FStatus, 0);
    // Setting the port back makes the restart bind the same one.
    test.daemon().HTTPServer().settings().FPort = port;
    test.start();
    EXPECT_EQ(test.port(), port);
    EXPECT_EQ(httpExchange(port, rawRequest("GET", "/")).FStatus, 200);
}

TEST(PyxServicesDaemon, StoppingLetsRequestsInProgressFinishAndCutsHalfSentOnes) {
    TTestDaemon test;
    auto& gate = test.daemon().adoptService(std::make_unique<TGateService>());
    gate.SetDaemon(&test.daemon());
    test.start();
    TTestConnection halfSent(test.port());
    // The header never ends, so this connection is still being read when stopping begins, and it
    // is cut.
    ASSERT_TRUE(halfSent.send("GET /gate HTTP/1.1\r\nHost:"));
    auto inFlight = std::async(std::launch::async, [port = test.port()] {
        return httpExchange(port, rawRequest("GET", "/gate"));
    });
    // Waits until the in-flight request is inside the gate service, so stopping begins while it is
    // being handled.
    ASSERT_TRUE(gate.waitInside(1));
    auto stopping = std::async(std::launch::async, [&] { test.daemon().SetActive(false); });
    EXPECT_TRUE(halfSent.closedWithin(std::chrono::seconds(5)));
    // Stopping must still be waiting for the held request 200 ms later.
    EXPECT_EQ(stopping.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    gate.release();
    // Releasing the gate lets the request finish, and stopping then returns within 10 s with the
    // full reply sent.
    EXPECT_EQ(stopping.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const TRawReply reply = inFlight.get();
    EXPECT_EQ(reply.FStatus, 200);
    EXPECT_EQ(reply.FBody, "passou");
}

TEST(PyxServicesDaemon, FreesItsServicesOnlyAfterRequestsInFlightHaveFinished) {
    bool destroyed = false;
    auto daemon = std::make_unique<TPyxServicesDaemon>(0, TPyxListenScope::lsLoopback);
    auto& gate = daemon->adoptService(std::make_unique<TGateService>());
    gate.FDestroyed = &destroyed;
    gate.SetDaemon(daemon.get());
    daemon->SetActive(true);
    auto inFlight = std::async(std::launch::async, [port = daemon->boundPort()] {
        return httpExchange(port, rawRequest("GET", "/gate"));
    });
    ASSERT_TRUE(gate.waitInside(1));
    // The daemon is destroyed on another thread because destruction blocks until the held request
    // is released.
    auto destroying = std::async(std::launch::async, [&] { daemon.reset(); });
    EXPECT_EQ(destroying.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    // The service is not freed while its request is still running.
    EXPECT_FALSE(destroyed);
    gate.release();
    destroying.get();
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(inFlight.get().FBody, "passou");
}

TEST(PyxServicesDaemon, AServiceFreedBeforeItsDaemonLeavesTheList) {
    TTestDaemon test;
    {
        // Registered but not adopted, so its lifetime is this block.
        TTaggedService transient(QStringLiteral("transient"), QStringLiteral("t"));
        transient.SetDaemon(&test.daemon());
        EXPECT_EQ(test.daemon().Services().FindByName(QStringLiteral("transient")), &transient);
    }
    // Its destruction removed it from the daemon's list, so the lookup gives nullptr.
    EXPECT_EQ(test.daemon().Services().FindByName(QStringLiteral("transient")), nullptr);
}

} // namespace
