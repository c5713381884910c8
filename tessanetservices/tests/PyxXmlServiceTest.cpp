/*
 * Starts a test daemon and checks the XML service over real HTTP: routing, request reading, reply
 * encoding and tracing. Each test POSTs a raw request to the daemon's port through send and
 * inspects the raw reply. The test services provide the shutdown, derived and plain services.
 * Among the operations, echo reports the request's root, its text and the path segments. The
 * daemon also records trace nodes, which tests read through FTest.records() and clear through
 * FTest.trace().
 */
#include "PyxCustomXMLService.h"

#include "PyxXmlDocument.h"
#include "PyxZlib.h"
#include "TestHttpClient.h"
#include "TestServices.h"

#include <gtest/gtest.h>

#include <zlib.h>

namespace {

using THeaders = std::vector<std::pair<std::string, std::string>>;

const std::string cDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
// The whole expected reply of isShutdownTime, compared both against reply bodies and against the
// traced Response XML.
const std::string cShutdownReply = cDeclaration + "<pyx-xml-resposta><isShutdownTime><![CDATA[-1]]>"
                                                  "</isShutdownTime></pyx-xml-resposta>";

class PyxXmlService : public ::testing::Test {
protected:
    void SetUp() override { FTest.start(); }

    // Every request goes out as POST, with the headers and body given.
    TRawReply send(std::string_view ATarget, const THeaders& AHeaders = {},
                   std::string_view ABody = {}) {
        return httpExchange(FTest.port(), rawRequest("POST", ATarget, AHeaders, ABody));
    }

    // The UTF-8 text of the first element named AName in the reply.
    static std::string element(const TRawReply& AReply, const std::string& AName) {
        // Plain search for the first opening and first closing tag, so it only suits elements that
        // appear once and have no attributes. For example, with body "<root>ab</root>" and name
        // "root", start is 0 and end is 8, and substr(6, 8 - 0 - 4 - 2) gives "ab".
        const std::size_t start = AReply.FBody.find("<" + AName + ">");
        const std::size_t end = AReply.FBody.find("</" + AName + ">");
        if (start == std::string::npos || end == std::string::npos)
            return "(none)";
        return AReply.FBody.substr(start + AName.size() + 2, end - start - AName.size() - 2);
    }

    static QStringList segments(const TRawReply& AReply) {
        QStringList list;
        // Parses the whole reply, so a body that is not XML throws here. Only children named
        // "segment" are collected, in document order.
        const auto document = TPyxXmlDocument::parse(AReply.FBody);
        for (const TPyxXmlElement& child : document->root().children()) {
            if (child.name() == QLatin1String("segment"))
                list.append(child.text());
        }
        return list;
    }

    TTestDaemon FTest;
};

TEST_F(PyxXmlService, AnswersAnOperationWithItsDocumentAndTheCacheFields) {
    const TRawReply reply = send("/shutdown-service/isShutdownTime");
    EXPECT_EQ(reply.FStatus, 200);
    EXPECT_EQ(reply.FBody, cShutdownReply);
    EXPECT_EQ(reply.header("Content-Type").value_or(""), "text/xml; charset=utf-8");
    EXPECT_EQ(reply.header("Cache-control").value_or(""), "no-cache");
    // 10 March 1984, 21:00 at the pinned time zone's offset, UTC-3.
    EXPECT_EQ(reply.header("Expires").value_or(""), "Sun, 11 Mar 1984 00:00:00 GMT");
    EXPECT_EQ(reply.header("pyx-version").value_or(""), "1.0.1");
    // Without pyx-accept-zlib-data the body goes plain, with neither the size header nor
    // Content-Encoding.
    EXPECT_FALSE(reply.header("pyx-zlib-uncompressed-size"));
    EXPECT_FALSE(reply.header("Content-Encoding"));
    EXPECT_EQ(reply.headerCount("pyx-service-error"), 0);
}

struct TOperationCase {
    const char* FName;
    const char* FTarget;
    int FStatus;
    // FName also becomes the test's name through the lambda at the end of the instantiation below.
    const char* FElement;               // an element the reply document holds, or null
    std::vector<const char*> FSegments; // as the echo operation reports them
};

class OperationRoute : public PyxXmlService,
                       public ::testing::WithParamInterface<TOperationCase> {};

TEST_P(OperationRoute, FindsTheOperationBySegment) {
    const TOperationCase& route = GetParam();
    const TRawReply reply = send(route.FTarget);
    EXPECT_EQ(reply.FStatus, route.FStatus);
    if (route.FElement) {
        EXPECT_NE(reply.FBody.find(route.FElement), std::string::npos) << reply.FBody;
    }
    if (!route.FSegments.empty()) {
        QStringList expected;
        for (const char* segment : route.FSegments)
            expected.append(QString::fromUtf8(segment));
        EXPECT_EQ(segments(reply), expected);
    }
}

// Routing rules these cases show. Segments after the operation are kept and counted, empty ones
// are dropped, and the query is not part of the path even when it holds '/'. "%20a%20" arrives
// decoded with its spaces kept. The operation name is not trimmed either, so "%20x" gives 404. A
// derived service finds its own entries before those of its ancestor, and an ancestor never sees
// entries added by a derived service.
INSTANTIATE_TEST_SUITE_P(
    Paths, OperationRoute,
    ::testing::Values(
        TOperationCase{"anyCase", "/shutdown-service/ISSHUTDOWNTIME", 200, "<isShutdownTime>", {}},
        TOperationCase{"extraSegment",
                       "/shutdown-service/echo/extra",
                       200,
                       "<segments>3</segments>",
                       {"shutdown-service", "echo", "extra"}},
        TOperationCase{"emptySegment",
                       "/shutdown-service//echo",
                       200,
                       "<segments>2</segments>",
                       {"shutdown-service", "echo"}},
        TOperationCase{
            "trailingSlash", "/shutdown-service/echo/", 200, "<segments>2</segments>", {}},
        TOperationCase{
            "queryIgnored", "/shutdown-service/echo?a=b/c", 200, "<segments>2</segments>", {}},
        TOperationCase{"spacesKept",
                       "/shutdown-service/echo/%20a%20",
                       200,
                       "<segments>3</segments>",
                       {"shutdown-service", "echo", " a "}},
        TOperationCase{"oneCharacter", "/shutdown-service/x", 200, "<x/>", {}},
        TOperationCase{
            "statusOfTheOperation", "/shutdown-service/accepted", 202, "<pyx-xml-resposta/>", {}},
        TOperationCase{"derivedOwnFirst", "/derived-service/echo", 200, "<derivedEcho/>", {}},
        TOperationCase{"derivedOwn", "/derived-service/ONLYHERE", 200, "<onlyHere/>", {}},
        TOperationCase{
            "derivedAncestor", "/derived-service/isShutdownTime", 200, "<isShutdownTime>", {}},
        TOperationCase{"ancestorHasNoDerived", "/shutdown-service/onlyHere", 404, nullptr, {}},
        TOperationCase{"spacedName", "/shutdown-service/%20x", 404, nullptr, {}}),
    [](const auto& AInfo) { return std::string(AInfo.param.FName); });

TEST_F(PyxXmlService, AnswersAMissingOrUnknownOperationWith404TextInAnXmlReply) {
    for (const auto& [target, name] :
         {std::pair{"/shutdown-service", ""}, std::pair{"/shutdown-service/", ""},
          std::pair{"/shutdown-service/nada/x", "nada"}}) {
        // Zlib is accepted, yet the 404 body below is plain UTF-8 text.
        const TRawReply reply = send(target, {{"pyx-accept-zlib-data", "1"}});
        EXPECT_EQ(reply.FStatus, 404) << target;
        EXPECT_EQ(reply.FBody, "Opera\xc3\xa7\xc3\xa3o do servi\xc3\xa7o n\xc3\xa3o encontrada!");
        EXPECT_EQ(reply.header("Content-Type").value_or(""), "text/xml; charset=utf-8");
        // Set for the document that the text then took the place of.
        EXPECT_TRUE(reply.header("pyx-zlib-uncompressed-size"));
        EXPECT_EQ(reply.header("Cache-control").value_or(""), "no-cache");
        // Each request leaves two records: the request node and a 404 node naming the missing
        // operation. A path with no operation gives an empty name, and a three-segment path names
        // only its second segment, "nada". Clearing the trace makes the next round count from 2
        // again.
        const auto records = FTest.records();
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[1].FLeft, QStringLiteral("404"));
        EXPECT_EQ(records[1].FRight,
                  QStringLiteral("Nome de método não encontrado: ") + QString::fromLatin1(name));
        FTest.trace().clear();
    }
}

// Neither an empty body nor a form-encoded one is parsed, so echo sees the default root
// pyx-xml-pedido, even though "a=<b" would not be well-formed XML.
TEST_F(PyxXmlService, RunsAnOperationWithoutBodyAgainstAnEmptyRequestDocument) {
    for (const THeaders& headers :
         {THeaders{}, THeaders{{"Content-Type", "application/x-www-form-urlencoded"}}}) {
        const TRawReply reply =
            send("/shutdown-service/echo", headers, headers.empty() ? "" : "a=<b");
        EXPECT_EQ(reply.FStatus, 200);
        EXPECT_EQ(element(reply, "root"), "pyx-xml-pedido");
    }
}

// Bytes 0xE7 and 0x80 are read as 'ç' and '€', and echo writes them back in UTF-8.
TEST_F(PyxXmlService, ReadsThePlainRequestDocumentByteForCharacter) {
    const TRawReply reply =
        send("/shutdown-service/echo", {},
             "<?xml version=\"1.0\" encoding=\"windows-1252\"?><pedido>a\xe7\x80</pedido>");
    EXPECT_EQ(reply.FStatus, 200);
    EXPECT_EQ(element(reply, "root"), "pedido");
    EXPECT_EQ(element(reply, "text"), "a\xc3\xa7\xe2\x82\xac");
}

std::string compressed(std::string_view AText) {
    return pyxZlibCompress(AText, Z_DEFAULT_COMPRESSION);
}

const std::string cRequest = "<pedido>compactado</pedido>";

struct TBodyCase {
    const char* FName;
    std::string FBody;
    // A null FDeclared sends no header at all, which differs from sending an empty value.
    const char* FDeclared; // the "pyx-zlib-uncompressed-size" value, or null for none
    int FStatus;
};

class RequestBody : public PyxXmlService, public ::testing::WithParamInterface<TBodyCase> {};

TEST_P(RequestBody, IsReadAsItsHeaderDeclares) {
    const TBodyCase& body = GetParam();
    THeaders headers;
    if (body.FDeclared)
        headers.emplace_back("pyx-zlib-uncompressed-size", body.FDeclared);
    const TRawReply reply = send("/shutdown-service/echo", headers, body.FBody);
    EXPECT_EQ(reply.FStatus, body.FStatus);
    if (body.FStatus == 200) {
        EXPECT_EQ(element(reply, "text"), "compactado");
        return;
    }
    // The 400 body is Windows-1252 bytes with no Content-Type, while the cache headers are still
    // set.
    EXPECT_EQ(reply.FBody, "XML de requisi\xe7\xe3o mal-formado");
    EXPECT_FALSE(reply.header("Content-Type"));
    EXPECT_EQ(reply.header("Cache-control").value_or(""), "no-cache");
    EXPECT_TRUE(reply.header("Expires"));
    const auto records = FTest.records();
    ASSERT_EQ(records.size(), 2u);
    // The trace text writes "Mal-formado" with a capital M, unlike the body.
    EXPECT_EQ(records[1].FLeft, QStringLiteral("XML de requisição Mal-formado"));
    // The reason starts with the class of the error, so it shows whether inflating or parsing
    // failed.
    EXPECT_TRUE(records[1].FRight.startsWith(QStringLiteral("TPyxZlibError: ")) ||
                records[1].FRight.startsWith(QStringLiteral("TPyxXmlError: ")))
        << records[1].FRight.toStdString();
}

// cRequest is 27 bytes, so 27 is the exact inflated size. A declared size must match exactly and
// be above 0; a leading '+' is accepted, and a value above the limit, such as 67108865, is
// refused. A compressed body without the header is parsed as plain XML and fails. A value that is
// not an integer, or that overflows, leaves the body plain. A plain body declared as 27 fails to
// inflate.
INSTANTIATE_TEST_SUITE_P(
    Bodies, RequestBody,
    ::testing::Values(TBodyCase{"plain", cRequest, nullptr, 200},
                      TBodyCase{"compressed", compressed(cRequest), "27", 200},
                      TBodyCase{"compressedWithSign", compressed(cRequest), "+27", 200},
                      TBodyCase{"declaredZero", compressed(cRequest), "0", 400},
                      TBodyCase{"declaredNegative", compressed(cRequest), "-5", 400},
                      TBodyCase{"declaredMore", compressed(cRequest), "28", 400},
                      TBodyCase{"declaredLess", compressed(cRequest), "20", 400},
                      TBodyCase{"declaredAboveTheLimit", compressed(cRequest), "67108865", 400},
                      TBodyCase{"compressedUndeclared", compressed(cRequest), nullptr, 400},
                      // Not an integer: the body is read as plain text.
                      TBodyCase{"declaredWord", cRequest, "abc", 200},
                      TBodyCase{"declaredTooLargeForAnInteger", cRequest, "99999999999", 200},
                      TBodyCase{"plainDeclared", cRequest, "27", 400},
                      TBodyCase{"malformed", "<pedido>", nullptr, 400},
                      TBodyCase{"doctype", "<!DOCTYPE pedido><pedido/>", nullptr, 400}),
    [](const auto& AInfo) { return std::string(AInfo.param.FName); });

class ReplyCompression : public PyxXmlService,
                         public ::testing::WithParamInterface<std::pair<const char*, int>> {};

// Compares each reply with an uncompressed one from the same operation. Only "1" and "2" turn
// compression on, "1" at level 1 and "2" at zlib's default level. "0", "3", "-1", a word and an
// empty value all get the plain body. A compressed reply declares the plain size and matches byte
// for byte what pyxZlibCompress produces at that level.
TEST_P(ReplyCompression, FollowsWhatTheClientAccepts) {
    const auto [accept, level] = GetParam();
    const TRawReply plain = send("/shutdown-service/twoErrors");
    const TRawReply reply = send("/shutdown-service/twoErrors", {{"pyx-accept-zlib-data", accept}});
    EXPECT_EQ(reply.FStatus, 200);
    EXPECT_EQ(reply.header("Content-Type").value_or(""), "text/xml; charset=utf-8");
    EXPECT_EQ(reply.headerCount("pyx-service-error"), 2);
    if (level == 0) {
        EXPECT_EQ(reply.FBody, plain.FBody);
        EXPECT_FALSE(reply.header("pyx-zlib-uncompressed-size"));
        return;
    }
    EXPECT_EQ(reply.header("pyx-zlib-uncompressed-size").value_or(""),
              std::to_string(plain.FBody.size()));
    EXPECT_EQ(pyxZlibInflate(reply.FBody, static_cast<long long>(plain.FBody.size())), plain.FBody);
    EXPECT_EQ(reply.FBody, pyxZlibCompress(plain.FBody, level == 1 ? 1 : Z_DEFAULT_COMPRESSION));
}

INSTANTIATE_TEST_SUITE_P(Accept, ReplyCompression,
                         ::testing::Values(std::pair{"1", 1}, std::pair{"2", 6}, std::pair{"0", 0},
                                           std::pair{"3", 0}, std::pair{"-1", 0},
                                           std::pair{"sim", 0}, std::pair{"", 0}));

TEST_F(PyxXmlService, ListsEveryErrorInOrderWithAHeaderLineEach) {
    const TRawReply reply = send("/shutdown-service/twoErrors");
    EXPECT_EQ(reply.FStatus, 200);
    // The header appears once per error, and the first line's value is "1".
    EXPECT_EQ(reply.headerCount("pyx-service-error"), 2);
    EXPECT_EQ(reply.header("pyx-service-error").value_or(""), "1");
    // The second message holds "]]>", so it is split across two CDATA sections and the end mark
    // never appears inside one.
    EXPECT_EQ(
        reply.FBody,
        cDeclaration +
            "<pyx-xml-resposta><erros>"
            "<erro><codigo>7</codigo><msg><![CDATA[primeiro]]></msg></erro>"
            "<erro><codigo>9</codigo><msg><![CDATA[segundo ]]]]><![CDATA[> fim]]></msg></erro>"
            "</erros></pyx-xml-resposta>");
}

// errorThenFail records an error and then fails. The failure is traced below the request node,
// with the class name as its left text and the message as its right text. None of the document is
// sent: the default HTML page goes out with status 200, and the error header set before the
// failure stays.
TEST_F(PyxXmlService, TracesAndSwallowsAnOperationsErrorLeavingTheDefaultPage) {
    const TRawReply reply = send("/shutdown-service/errorThenFail");
    EXPECT_EQ(reply.FStatus, 200);
    EXPECT_EQ(reply.FBody, "<HTML><BODY><B>200 OK</B></BODY></HTML>");
    EXPECT_EQ(reply.headerCount("pyx-service-error"), 1);
    EXPECT_EQ(reply.header("Cache-control").value_or(""), "no-cache");
    const auto records = FTest.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].FParent, records[0].FId);
    EXPECT_EQ(records[1].FLeft, QStringLiteral("TTestShutdownService"));
    EXPECT_EQ(records[1].FRight, QStringLiteral("falhou depois"));
}

TEST_F(PyxXmlService, TracesBothDocumentsWhileTraceXmlIsOn) {
    FTest.shutdown().SetTraceXML(true);
    send("/shutdown-service/isShutdownTime", {}, "<pedido>x</pedido>");
    send("/shutdown-service/isShutdownTime");
    send("/shutdown-service/isShutdownTime", {}, "<pedido");
    const auto records = FTest.records();
    // Three requests make three records each: the request node, then the Request XML, then either
    // the Response XML or the error. A body is traced as the parsed document, written again with a
    // bare declaration. No body shows the empty default document declared as windows-1252. For the
    // malformed body, the error node comes before an empty Request XML.
    ASSERT_EQ(records.size(), 9u);
    const auto expect = [&](std::size_t AIndex, std::size_t AParent, const char* ALeft,
                            const std::string& ARight) {
        EXPECT_EQ(records[AIndex].FParent, records[AParent].FId) << AIndex;
        EXPECT_EQ(records[AIndex].FLeft, QString::fromUtf8(ALeft)) << AIndex;
        EXPECT_EQ(records[AIndex].FRight.toStdString(), ARight) << AIndex;
    };
    expect(1, 0, "Request XML", "<?xml version=\"1.0\"?><pedido>x</pedido>");
    expect(2, 0, "Response XML", cShutdownReply);
    expect(4, 3, "Request XML",
           "<?xml version=\"1.0\" encoding=\"windows-1252\"?><pyx-xml-pedido/>");
    expect(5, 3, "Response XML", cShutdownReply);
    EXPECT_EQ(records[7].FLeft, QStringLiteral("XML de requisição Mal-formado"));
    expect(8, 6, "Request XML", "");
}

// A service that is not an XML service appends each error to the body as "erro N: message" with CR
// LF, and sets neither the error header nor Content-Type. Its 404 text is Windows-1252 bytes,
// unlike the UTF-8 404 of an XML service.
TEST_F(PyxXmlService, AddsErrorsOfAPlainCustomServiceToTheBodyText) {
    const TRawReply errors = send("/plain-service/errors");
    EXPECT_EQ(errors.FStatus, 200);
    EXPECT_EQ(errors.FBody, "erro 7: primeiro\r\nerro 9: segundo\r\n");
    EXPECT_FALSE(errors.header("Content-Type"));
    EXPECT_EQ(errors.headerCount("pyx-service-error"), 0);
    EXPECT_EQ(errors.header("Cache-control").value_or(""), "no-cache");
    const TRawReply missing = send("/plain-service/nada");
    EXPECT_EQ(missing.FStatus, 404);
    EXPECT_EQ(missing.FBody, "Opera\xe7\xe3o do servi\xe7o n\xe3o encontrada!");
}

// A service made without a daemon starts enabled, with no daemon, the all-authorised scheme, an
// empty master password and XML tracing off.
TEST(PyxCustomXMLServiceSettings, StartWithEveryoneAuthorisedAndNoXmlTrace) {
    const TTestShutdownService service;
    EXPECT_FALSE(service.TraceXML());
    EXPECT_TRUE(service.Enabled());
    EXPECT_EQ(service.Daemon(), nullptr);
    EXPECT_EQ(service.AuthManager().authScheme(), TPyxAuthManagerSchemes({amsAllAuthorized}));
    EXPECT_TRUE(service.AuthManager().masterPassword().isEmpty());
    EXPECT_EQ(service.ResponseRootName(), QStringLiteral("pyx-xml-resposta"));
    EXPECT_EQ(service.ClassName(), QStringLiteral("TTestShutdownService"));
}

} // namespace
