/*
 * Checks with Google Test the texts the check-version window formats, the progress-bar scaling and
 * the parsing of the start arguments. Most cases share one formatter built with a comma decimal
 * and a colon time separator. Other cases build their own separators or use the default formatter.
 * The start-mode case injects the random function so the drawn delay is known exactly.
 */
#include "CheckVersionTexts.h"
#include "UnattendedMode.h"

#include <QSet>

#include <gtest/gtest.h>

#include <limits>

namespace {

// Comma decimal and colon time separator; every expectation written with commas and colons below
// depends on this pair.
const TCheckVersionTexts cBrazilian{TRegionalSeparators{QLatin1Char(','), QLatin1Char(':')}};

struct TDurationCase {
    qint64 FSeconds;
    const char* FText;
};

class DurationTextTest : public ::testing::TestWithParam<TDurationCase> {};

TEST_P(DurationTextTest, MinutesBelowAnHourHoursOfTheDayFromAnHourOn) {
    EXPECT_EQ(cBrazilian.durationText(GetParam().FSeconds).toStdString(), GetParam().FText);
}

// Below 3600 s the text is minutes:seconds. From an hour on it is hours:minutes:seconds with the
// hours wrapped at a day, so 86400 s gives 00:00:00 and 25 h gives 01:00:00.
INSTANTIATE_TEST_SUITE_P(Seconds, DurationTextTest,
                         ::testing::Values(TDurationCase{0, "00:00"}, TDurationCase{65, "01:05"},
                                           TDurationCase{3599, "59:59"},
                                           TDurationCase{3600, "01:00:00"},
                                           TDurationCase{86399, "23:59:59"},
                                           TDurationCase{86400, "00:00:00"},
                                           TDurationCase{25 * 3600, "01:00:00"}));

TEST(CheckVersionTextsTest, TimeSeparatorIsTheLocales) {
    const TCheckVersionTexts dotted{TRegionalSeparators{QLatin1Char(','), QLatin1Char('.')}};
    // 3661 s is 1 h 1 min 1 s, so every field reads 01 and only the separator can change the text.
    EXPECT_EQ(dotted.durationText(3661), QStringLiteral("01.01.01"));
}

TEST(CheckVersionTextsTest, FixedHasTwoDecimalsAndNoThousandsSeparator) {
    EXPECT_EQ(cBrazilian.fixedText(48.25), QStringLiteral("48,25"));
    EXPECT_EQ(cBrazilian.fixedText(0), QStringLiteral("0,00"));
    EXPECT_EQ(cBrazilian.fixedText(1234567.891), QStringLiteral("1234567,89"));
    // A default-constructed formatter writes a point as the decimal separator.
    EXPECT_EQ(TCheckVersionTexts().fixedText(9.5), QStringLiteral("9.50"));
}

TEST(CheckVersionTextsTest, ProgressTextsUnderABrazilianLocale) {
    // 65 s and 130 s read 01:05 and 02:10. A speed of 48.25 * 1024 bytes per second reads 48,25
    // KB/s, so speeds are divided by 1024.
    EXPECT_EQ(cBrazilian.speedText(65, 130, 48.25 * 1024),
              QStringLiteral("Decorrido: 01:05 Restante: 02:10 (48,25 KB/s)"));
    // 3292529 / 1048576 ≈ 3.14 and 9961472 / 1048576 = 9.5, so sizes are shown in units of 1048576
    // bytes with two decimals.
    EXPECT_EQ(cBrazilian.sizeText(3292529, 9961472), QStringLiteral("3,14 MB (total: 9,50 MB)"));
}

TEST(CheckVersionTextsTest, ProcessLocaleOfTheTestsIsCUtf8) {
    // Holds only while the test process runs under a locale with a point decimal and a colon time
    // separator.
    const TRegionalSeparators separators = TRegionalSeparators::fromProcessLocale();
    EXPECT_EQ(separators.FDecimal, QLatin1Char('.'));
    EXPECT_EQ(separators.FTime, QLatin1Char(':'));
}

TEST(CheckVersionTextsTest, BalloonSaysWhetherTheInstallerIsOnDisk) {
    EXPECT_EQ(
        TCheckVersionTexts::balloonText(QStringLiteral("Vendas"), QStringLiteral("2.1.0.7"), false),
        QStringLiteral("Tessaran Vendas\r\nNova versão disponível para download "
                       "(2.1.0.7)\r\nClique com o botão direito para iniciar a atualização"));
    // The boolean switches the second line between the download wording and the installation
    // wording.
    EXPECT_TRUE(
        TCheckVersionTexts::balloonText(QStringLiteral("Vendas"), QStringLiteral("2.1.0.7"), true)
            .contains(QStringLiteral("para instalação (2.1.0.7)")));
}

struct TRangeCase {
    const char* FName;
    qint64 FTotal;
    qint64 FCurrent;
    int FMaximum;
    int FPosition;
};

class ProgressBarRangeTest : public ::testing::TestWithParam<TRangeCase> {};

TEST_P(ProgressBarRangeTest, LargeCountsAreScaledAlike) {
    const TProgressBarRange range =
        TCheckVersionTexts::progressBarRange(GetParam().FTotal, GetParam().FCurrent);
    EXPECT_EQ(range.FMaximum, GetParam().FMaximum);
    EXPECT_EQ(range.FPosition, GetParam().FPosition);
}

constexpr qint64 cIntMax = std::numeric_limits<int>::max();

// Totals that fit in an int pass unchanged. Larger totals and their current counts are shifted
// right by the same number of bits, which keeps their ratio. 2^31 needs one bit and becomes 2^30.
// 5·2^40 needs 12 bits, because an 11-bit shift still leaves 5·2^29, which is above the int
// maximum. A zero total leaves the position unscaled.
INSTANTIATE_TEST_SUITE_P(
    Sizes, ProgressBarRangeTest,
    ::testing::Values(TRangeCase{"Small", 1000, 250, 1000, 250},
                      TRangeCase{"UnknownLength", 0, 4096, 0, 4096},
                      TRangeCase{"LargestInt", cIntMax, cIntMax, int(cIntMax), int(cIntMax)},
                      TRangeCase{"TwoGiB", qint64(1) << 31, qint64(1) << 30, 1 << 30, 1 << 29},
                      TRangeCase{"FiveTiBHalfway", qint64(5) << 40, qint64(5) << 39,
                                 int((qint64(5) << 40) >> 12), int((qint64(5) << 39) >> 12)}),
    [](const auto& AInfo) { return std::string(AInfo.param.FName); });

// The injected function records its bound and returns bound − 1. A bound of 30000 added to a 30000
// ms base gives the largest delay, 59999 ms.
TEST(StartModeTest, AutoAloneWaitsThirtyToSixtySeconds) {
    int bound = 0;
    const TStartMode mode = startMode({QStringLiteral("/auto")}, [&bound](int ABound) {
        bound = ABound;
        return ABound - 1;
    });
    EXPECT_TRUE(mode.FUnattended);
    EXPECT_EQ(bound, 30000);
    EXPECT_EQ(mode.FDelay.count(), 59999);
}

// Uses the real generator; twenty equal draws would fail the last check.
TEST(StartModeTest, RandomDrawsStayInRangeAndDiffer) {
    QSet<int> draws;
    for (int i = 0; i < 20; ++i) {
        const int draw = randomBelow(30000);
        ASSERT_GE(draw, 0);
        ASSERT_LT(draw, 30000);
        draws.insert(draw);
    }
    EXPECT_GT(draws.size(), 1);
}

} // namespace
