/*
 * Tests Windows-1252 conversion both ways, control trimming and ASCII-only upper-casing. It also
 * tests the locale-driven date and time text of TRegionalText.
 */
#include "RegionalText.h"
#include "TextEncoding.h"
#include "TextUtils.h"

#include <gtest/gtest.h>

namespace {

TEST(TextEncodingTest, Windows1252RoundTrip) {
    const QString text = QStringLiteral("INFORMAÇÃO Execução Máquina € „ ™ ÿ");
    const QByteArray bytes = TTextEncoding::toWindows1252(text);
    EXPECT_EQ(bytes, QByteArray("INFORMA\xC7\xC3O Execu\xE7\xE3o M\xE1quina \x80 \x84 \x99 \xFF"));
    EXPECT_EQ(TTextEncoding::fromWindows1252(bytes), text);
}

TEST(TextEncodingTest, UnmappableBecomesQuestionMark) {
    // A character in the BMP and one outside it, a surrogate pair, each become a single question
    // mark.
    EXPECT_EQ(TTextEncoding::toWindows1252(QStringLiteral("a\u4E2Db\U0001F600c")),
              QByteArray("a?b?c"));
    // Undefined bytes decode to the C1 control of the same value and back.
    EXPECT_EQ(TTextEncoding::toWindows1252(TTextEncoding::fromWindows1252("\x81\x8D")),
              QByteArray("\x81\x8D"));
}

TEST(TextUtilsTest, TrimControlRemovesCodesUpTo32AtBothEnds) {
    // Every code up to 32, tabs and CR/LF included, is stripped from both ends while inner spaces
    // stay; all-blank input gives an empty string.
    EXPECT_EQ(TTextUtils::trimControl(QString::fromUtf8("\x01\t  1A 2B\r\n\x1F ")),
              QStringLiteral("1A 2B"));
    EXPECT_EQ(TTextUtils::trimControl(QStringLiteral(" \t ")), QString());
    // Only a to z change; ç is left as is.
    EXPECT_EQ(TTextUtils::asciiUpper(QStringLiteral("ab1ç")), QStringLiteral("AB1ç"));
}

TEST(RegionalTextTest, ShortDateBlankLongTimeAndMidnightAlone) {
    // The tests run under C.UTF-8: short date %m/%d/%y, long time %H:%M:%S.
    EXPECT_EQ(TRegionalText::dateTimeText(QDateTime(QDate(2026, 12, 16), QTime(9, 5, 7))),
              QStringLiteral("12/16/26 09:05:07"));
    // Exact midnight drops the time part, while one millisecond past keeps it, shown without the
    // milliseconds.
    EXPECT_EQ(TRegionalText::dateTimeText(QDateTime(QDate(2026, 1, 2), QTime(0, 0))),
              QStringLiteral("01/02/26"));
    EXPECT_EQ(TRegionalText::dateTimeText(QDateTime(QDate(2026, 1, 2), QTime(0, 0, 0, 1))),
              QStringLiteral("01/02/26 00:00:00"));
}

} // namespace
