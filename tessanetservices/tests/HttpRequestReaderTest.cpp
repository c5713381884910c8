/*
 * Feeds raw bytes to TPyxHttpRequestReader and checks the state it reports and the request it
 * yields. feed() returns rsNeedMore until a whole request has arrived, then rsComplete. On bad
 * input it returns rsFailed, and failureStatus() gives the status to answer with. takeRequest() is
 * called only after rsComplete. The cases cover split input, target decoding, form and chunked
 * bodies, 100-continue, malformed input and the header and body size limits.
 */
#include "http/HttpRequestReader.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Content-Length 12 is the byte count of "<a>corpo</a>", so the request ends exactly at its last
// byte.
const std::string cPost = "POST /svc/op?x=1&y=2 HTTP/1.1\r\n"
                          "Host: example\r\n"
                          "pyx-accept-zlib-data: 1\r\n"
                          "Content-Length: 12\r\n"
                          "\r\n"
                          "<a>corpo</a>";

TEST(HttpRequestReader, ReadsARequestWhetherItComesWholeOrByteByByte) {
    // Steps of the whole size, 1 byte and 7 bytes. With 7 the last piece is shorter, since substr
    // stops at the end of the string.
    for (const std::size_t step : {cPost.size(), std::size_t(1), std::size_t(7)}) {
        TPyxHttpRequestReader reader;
        TPyxReadState state = TPyxReadState::rsNeedMore;
        for (std::size_t at = 0; at < cPost.size(); at += step)
            state = reader.feed(std::string_view(cPost).substr(at, step));
        ASSERT_EQ(state, TPyxReadState::rsComplete) << "step " << step;
        const TPyxHttpRequest request = reader.takeRequest();
        EXPECT_EQ(request.FMethod, QStringLiteral("POST"));
        EXPECT_EQ(request.FPath, QStringLiteral("/svc/op"));
        EXPECT_EQ(request.FBody, "<a>corpo</a>");
        EXPECT_EQ(request.rawHeaderLines(), QStringList({QStringLiteral("Host: example"),
                                                         QStringLiteral("pyx-accept-zlib-data: 1"),
                                                         QStringLiteral("Content-Length: 12")}));
        // Header lookup ignores case, while rawHeaderLines keeps each line as sent and in order.
        EXPECT_EQ(request.header("PYX-ACCEPT-ZLIB-DATA").value_or("none"), "1");
        EXPECT_FALSE(request.header("pyx-zlib-uncompressed-size"));
    }
}

TEST(HttpRequestReader, TakesAnyMethodAndGivesItInUpperCase) {
    // Any token is taken as a method, including the unknown BREW, and comes back unchanged.
    for (const char* method : {"GET", "PUT", "DELETE", "OPTIONS", "PATCH", "BREW"}) {
        TPyxHttpRequestReader reader;
        ASSERT_EQ(reader.feed(std::string(method) + " / HTTP/1.1\r\nHost: x\r\n\r\n"),
                  TPyxReadState::rsComplete);
        EXPECT_EQ(reader.takeRequest().FMethod, QString::fromLatin1(method));
    }
}

struct TTargetCase {
    const char* FTarget;
    const char* FPath; // null: the request is refused with 400
};

class RequestTarget : public ::testing::TestWithParam<TTargetCase> {};

TEST_P(RequestTarget, IsDecodedWithoutItsQuery) {
    TPyxHttpRequestReader reader;
    const TPyxReadState state =
        reader.feed(std::string("GET ") + GetParam().FTarget + " HTTP/1.1\r\nHost: x\r\n\r\n");
    if (!GetParam().FPath) {
        ASSERT_EQ(state, TPyxReadState::rsFailed);
        EXPECT_EQ(reader.failureStatus(), 400);
        return;
    }
    ASSERT_EQ(state, TPyxReadState::rsComplete);
    EXPECT_EQ(reader.takeRequest().FPath, QString::fromUtf8(GetParam().FPath));
}

// A decoded "%3F" or "%23" stays part of the path, and "+" is not turned into a space. An absolute
// target keeps only its path, or "/" when it has none. A lone %E7 decodes to a byte that is not
// valid UTF-8, and the other three escapes lack two hex digits, so all four fail with 400.
INSTANTIATE_TEST_SUITE_P(
    Targets, RequestTarget,
    ::testing::Values(TTargetCase{"/", "/"}, TTargetCase{"/a%20b?x=1", "/a b"},
                      TTargetCase{"/servi%C3%A7o", "/serviço"}, TTargetCase{"/a%3Fb/c", "/a?b/c"},
                      TTargetCase{"/a%23b", "/a#b"}, TTargetCase{"/a+b", "/a+b"},
                      TTargetCase{"/svc/op?", "/svc/op"},
                      TTargetCase{"http://host:7238/svc/op?q=1", "/svc/op"},
                      TTargetCase{"HTTP://host", "/"},
                      // Not UTF-8, broken escapes.
                      TTargetCase{"/servi%E7o", nullptr}, TTargetCase{"/%zz", nullptr},
                      TTargetCase{"/%4", nullptr}, TTargetCase{"/a%", nullptr}));

TEST(HttpRequestReader, LeavesFormBodiesOutAndKeepsTheOthers) {
    struct {
        const char* FContentType;
        bool FKept;
    } cases[] = {{"application/x-www-form-urlencoded", false},
                 {"Application/X-WWW-Form-Urlencoded; charset=utf-8", false},
                 {"text/xml", true},
                 {"multipart/form-data; boundary=x", true}};
    // The form type is matched regardless of case or parameters, and its body is left out. Other
    // types, multipart included, keep theirs.
    for (const auto& entry : cases) {
        TPyxHttpRequestReader reader;
        ASSERT_EQ(reader.feed(std::string("POST /s HTTP/1.1\r\nContent-Type: ") +
                              entry.FContentType + "\r\nContent-Length: 3\r\n\r\na=b"),
                  TPyxReadState::rsComplete);
        EXPECT_EQ(reader.takeRequest().FBody, entry.FKept ? "a=b" : "") << entry.FContentType;
    }
}

TEST(HttpRequestReader, ReadsChunkedBodies) {
    TPyxHttpRequestReader reader;
    ASSERT_EQ(reader.feed("POST /s HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
                          "3\r\n<a>\r\n4\r\n</a>\r\n0\r\n\r\n"),
              TPyxReadState::rsComplete);
    // The chunks of 3 and 4 bytes are joined, and the zero-size chunk ends the body.
    EXPECT_EQ(reader.takeRequest().FBody, "<a></a>");
}

TEST(HttpRequestReader, AsksForContinueOnceWhenTheClientWaitsForIt) {
    TPyxHttpRequestReader reader;
    ASSERT_EQ(reader.feed("POST /s HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n"),
              TPyxReadState::rsNeedMore);
    // The continue request is handed out once, after the header, and not again when the body
    // arrives.
    EXPECT_TRUE(reader.takeContinueRequest());
    EXPECT_FALSE(reader.takeContinueRequest());
    ASSERT_EQ(reader.feed("ok"), TPyxReadState::rsComplete);
    EXPECT_FALSE(reader.takeContinueRequest());
}

TEST(HttpRequestReader, RefusesWhatIsNotHttp) {
    // Bytes that do not form a request line, a non-numeric Content-Length, a header line without a
    // colon and an unknown HTTP version all fail with 400.
    for (const char* bytes : {"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n",
                              "GET / HTTP/1.1\r\nContent-Length: x\r\n\r\n",
                              "GET / HTTP/1.1\r\nBad Header\r\n\r\n", "GET / HTTP/9.9\r\n\r\n"}) {
        TPyxHttpRequestReader reader;
        EXPECT_EQ(reader.feed(bytes), TPyxReadState::rsFailed) << bytes;
        EXPECT_EQ(reader.failureStatus(), 400);
    }
}

TEST(HttpRequestReader, RefusesAHeaderPastItsLimitWith431) {
    const std::string start = "GET / HTTP/1.1\r\nHost: x\r\nX-Fill: ";
    const std::string end = "\r\n\r\n";
    // fits is the filler length that makes the whole request exactly cMaxHeaderBytes long, which
    // must still be accepted.
    const std::size_t fits = cMaxHeaderBytes - start.size() - end.size();

    TPyxHttpRequestReader atLimit;
    EXPECT_EQ(atLimit.feed(start + std::string(fits, 'a') + end), TPyxReadState::rsComplete);

    TPyxHttpRequestReader pastLimit;
    // Pieces of 1000 bytes are sent until more than fits bytes have gone or the reader fails. The
    // header never ends and grows past the room the complete request had.
    TPyxReadState state = pastLimit.feed(start);
    // Arriving in pieces, as a client that never ends its header would send it.
    for (std::size_t sent = 0; sent <= fits && state == TPyxReadState::rsNeedMore; sent += 1000)
        state = pastLimit.feed(std::string(1000, 'a'));
    EXPECT_EQ(state, TPyxReadState::rsFailed);
    EXPECT_EQ(pastLimit.failureStatus(), 431);
}

TEST(HttpRequestReader, RefusesABodyPastItsLimitWith413AsSoonAsItIsDeclared) {
    TPyxHttpRequestReader declared;
    // The declared length alone, one byte over cMaxBodyBytes, fails at once with no body sent.
    EXPECT_EQ(declared.feed("POST / HTTP/1.1\r\nContent-Length: " +
                            std::to_string(cMaxBodyBytes + 1) + "\r\n\r\n"),
              TPyxReadState::rsFailed);
    EXPECT_EQ(declared.failureStatus(), 413);

    TPyxHttpRequestReader atLimit;
    EXPECT_EQ(atLimit.feed("POST / HTTP/1.1\r\nContent-Length: " + std::to_string(cMaxBodyBytes) +
                           "\r\n\r\n" + std::string(cMaxBodyBytes, 'a')),
              TPyxReadState::rsComplete);

    TPyxHttpRequestReader chunked;
    TPyxReadState state = chunked.feed("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n");
    // Each chunk declares 0x100000 (1048576) bytes. Up to 20 are sent, and the test expects the
    // reader to fail with 413 before they run out, once their sum passes cMaxBodyBytes.
    const std::string chunk = "100000\r\n" + std::string(0x100000, 'a') + "\r\n";
    for (int i = 0; i < 20 && state == TPyxReadState::rsNeedMore; ++i)
        state = chunked.feed(chunk);
    EXPECT_EQ(state, TPyxReadState::rsFailed);
    EXPECT_EQ(chunked.failureStatus(), 413);
}

} // namespace
