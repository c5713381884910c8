/*
 * Checks the bytes writeHttpReply produces for a TPyxHttpReply against a fixed clock, and the HTTP
 * date formatting it relies on. The expected strings pin the header order and the Content-Length.
 * They also pin how body text is encoded by charset, the default page sent when no body is set,
 * and how an error reply replaces what was set before.
 */
#include "http/HttpDate.h"
#include "http/HttpReplyWriter.h"

#include <gtest/gtest.h>

namespace {

// A fixed UTC instant with a local offset of −3 h (−10800 s), so the Date header is stable and
// Expires values are shifted by 3 h.
const TPyxReplyClock cClock{QDateTime(QDate(2024, 5, 2), QTime(13, 4, 5), Qt::UTC), -3 * 3600};

TEST(HttpReplyWriter, SendsABodyTextWithoutContentTypeOneBytePerCharacter) {
    TPyxHttpReply reply;
    reply.setStatus(404);
    reply.setContentText(QStringLiteral("Serviço Não Encontrado!"));
    reply.addCustomHeader(QStringLiteral("pyx-version"), QStringLiteral("1.0.1"));
    // With no charset, each character is one ISO-8859-1 byte. "Serviço Não Encontrado!" is 23
    // characters, so Content-Length is 23, where UTF-8 would give 25.
    EXPECT_EQ(writeHttpReply(reply, false, cClock), "HTTP/1.1 404 Not Found\r\n"
                                                    "Connection: close\r\n"
                                                    "Content-Length: 23\r\n"
                                                    "Date: Thu, 02 May 2024 13:04:05 GMT\r\n"
                                                    "pyx-version: 1.0.1\r\n"
                                                    "\r\n"
                                                    "Servi\xe7o N\xe3o Encontrado!");
}

TEST(HttpReplyWriter, SendsTheBodyTextInUtf8WhenTheCharsetSaysSo) {
    TPyxHttpReply reply;
    reply.setContentText(QStringLiteral("Operação"));
    reply.setContentType(QStringLiteral("text/xml; charset=utf-8"));
    reply.setCharSet(QStringLiteral("utf-8"));
    // Bytes set after the text do not replace it. The body ends with the UTF-8 text, whose 8
    // characters take 10 bytes because ç and ã take two each.
    reply.setContentBytes("<ignored/>");
    const std::string bytes = writeHttpReply(reply, false, cClock);
    EXPECT_NE(bytes.find("Content-Type: text/xml; charset=utf-8\r\nContent-Length: 10\r\n"),
              std::string::npos);
    EXPECT_TRUE(bytes.ends_with("\r\n\r\nOpera\xc3\xa7\xc3\xa3o"));

    TPyxHttpReply split;
    split.setContentType(QStringLiteral("text/plain"));
    split.setCharSet(QStringLiteral("utf-8"));
    split.setContentText(QStringLiteral("ç"));
    // A Content-Type without a charset gets "; charset=" and the charset appended.
    EXPECT_NE(
        writeHttpReply(split, false, cClock).find("Content-Type: text/plain; charset=utf-8\r\n"),
        std::string::npos);
}

TEST(HttpReplyWriter, SendsTheDefaultPageWhenNoBodyWasSet) {
    TPyxHttpReply reply;
    reply.setCacheControl(QStringLiteral("no-cache"));
    // Expires is a local time: 21:00 at the clock's −3 h offset is 00:00 GMT the next day.
    reply.setExpires(QDateTime(QDate(1984, 3, 10), QTime(21, 0, 0)));
    // The default page for 200 is 39 bytes and gets text/html, unlike the plain text bodies set
    // above, which carry no Content-Type.
    EXPECT_EQ(writeHttpReply(reply, false, cClock), "HTTP/1.1 200 OK\r\n"
                                                    "Connection: close\r\n"
                                                    "Content-Type: text/html\r\n"
                                                    "Content-Length: 39\r\n"
                                                    "Date: Thu, 02 May 2024 13:04:05 GMT\r\n"
                                                    "Cache-control: no-cache\r\n"
                                                    "Expires: Sun, 11 Mar 1984 00:00:00 GMT\r\n"
                                                    "\r\n"
                                                    "<HTML><BODY><B>200 OK</B></BODY></HTML>");
    EXPECT_EQ(defaultHttpPage(503),
              QStringLiteral("<HTML><BODY><B>503 Service Unavailable</B></BODY></HTML>"));
}

TEST(HttpReplyWriter, SendsBodyBytesAsTheyAreAndNoBodyForHead) {
    TPyxHttpReply reply;
    reply.setContentBytes(std::string("\x78\x01\x00\xff", 4));
    const std::string bytes = writeHttpReply(reply, false, cClock);
    const std::string body("\x78\x01\x00\xff", 4);
    EXPECT_TRUE(
        bytes.ends_with("Content-Length: 4\r\nDate: Thu, 02 May 2024 13:04:05 GMT\r\n\r\n" + body));
    // HEAD keeps every header, Content-Length included, and drops only the body.
    EXPECT_TRUE(writeHttpReply(reply, true, cClock).ends_with("GMT\r\n\r\n"));
}

TEST(HttpReplyWriter, KeepsRepeatedFieldsAndNeverLetsAValueStartAFieldOfItsOwn) {
    TPyxHttpReply reply;
    reply.addCustomHeader(QStringLiteral("pyx-service-error"), QStringLiteral("1"));
    reply.addCustomHeader(QStringLiteral("pyx-service-error"), QStringLiteral("1"));
    reply.addCustomHeader(QStringLiteral("x-note"), QStringLiteral("a\r\nSet-Cookie: b"));
    const std::string bytes = writeHttpReply(reply, false, cClock);
    // The CR and the LF in the value each become a space, so "a\r\nSet-Cookie: b" stays one field
    // and no Set-Cookie line appears.
    EXPECT_NE(
        bytes.find("pyx-service-error: 1\r\npyx-service-error: 1\r\nx-note: a  Set-Cookie: b\r\n"),
        std::string::npos);
}

TEST(HttpReplyWriter, AnErrorReplyCarriesTheMessageAndNothingMore) {
    TPyxHttpReply reply;
    reply.setContentType(QStringLiteral("text/xml; charset=utf-8"));
    reply.setContentBytes("<partial/>");
    reply.addCustomHeader(QStringLiteral("pyx-version"), QStringLiteral("1.0.1"));
    reply.failWith(QStringLiteral("Falha: ação"));
    // failWith turns the reply into a 500 whose body is the message in ISO-8859-1 (11 bytes). It
    // drops the Content-Type and bytes set earlier but keeps the custom header.
    EXPECT_EQ(writeHttpReply(reply, false, cClock), "HTTP/1.1 500 Internal Server Error\r\n"
                                                    "Connection: close\r\n"
                                                    "Content-Length: 11\r\n"
                                                    "Date: Thu, 02 May 2024 13:04:05 GMT\r\n"
                                                    "pyx-version: 1.0.1\r\n"
                                                    "\r\n"
                                                    "Falha: a\xe7\xe3o");
}

struct TExpiresCase {
    int FOffsetHours;
    const char* FText;
};

class ExpiresDate : public ::testing::TestWithParam<TExpiresCase> {};

TEST_P(ExpiresDate, IsTheLocalTimeAtTheCurrentOffsetInGmt) {
    // The GMT time is the local time minus the offset: at −3 h, 21:00 becomes 00:00 the next day;
    // at +1 h it becomes 20:00.
    EXPECT_EQ(formatHttpDateFromLocal(QDateTime(QDate(1984, 3, 10), QTime(21, 0, 0)),
                                      GetParam().FOffsetHours * 3600),
              GetParam().FText);
}

INSTANTIATE_TEST_SUITE_P(Offsets, ExpiresDate,
                         ::testing::Values(TExpiresCase{-3, "Sun, 11 Mar 1984 00:00:00 GMT"},
                                           TExpiresCase{0, "Sat, 10 Mar 1984 21:00:00 GMT"},
                                           TExpiresCase{1, "Sat, 10 Mar 1984 20:00:00 GMT"},
                                           TExpiresCase{-5, "Sun, 11 Mar 1984 02:00:00 GMT"}));

// Day and month names come out in English however the locale is set.
TEST(HttpDate, UsesEnglishNamesWhateverTheLocale) {
    EXPECT_EQ(formatHttpDate(QDateTime(QDate(2023, 12, 31), QTime(23, 59, 59), Qt::UTC)),
              "Sun, 31 Dec 2023 23:59:59 GMT");
    EXPECT_EQ(formatHttpDate(QDateTime(QDate(2024, 1, 1), QTime(0, 0, 0), Qt::UTC)),
              "Mon, 01 Jan 2024 00:00:00 GMT");
}

} // namespace
