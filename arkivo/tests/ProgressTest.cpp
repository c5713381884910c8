/*
 * Checks three progress helpers against fixed cases: how percentOf clamps and rounds, how
 * elapsedText shows a fraction of a day as minutes and seconds, and how dateTimeValue counts days
 * with the time of day as a fraction.
 */
#include "Progress.h"

#include <gtest/gtest.h>

struct TPercentCase {
    std::int64_t FPart;
    std::int64_t FTotal;
    int FExpected;
};

class PercentOf : public ::testing::TestWithParam<TPercentCase> {};

TEST_P(PercentOf, FollowsTheRule) {
    EXPECT_EQ(percentOf(GetParam().FPart, GetParam().FTotal), GetParam().FExpected);
}

// A total of zero or less gives 0, results are truncated (1 of 3 is 33, 2 of 3 is 66), and a part
// above the total stops at 100.
INSTANTIATE_TEST_SUITE_P(Cases, PercentOf,
                         ::testing::Values(TPercentCase{5, 0, 0}, TPercentCase{5, -3, 0},
                                           TPercentCase{0, 10, 0}, TPercentCase{1, 3, 33},
                                           TPercentCase{2, 3, 66}, TPercentCase{9, 10, 90},
                                           TPercentCase{10, 10, 100}, TPercentCase{12, 10, 100},
                                           // scaled by 256 above 16,384,000 (rounded halves)
                                           TPercentCase{16384000, 16384000, 100},
                                           TPercentCase{163839, 16384001, 1},
                                           TPercentCase{16384000 - 127, 16384001, 100},
                                           TPercentCase{4000000000LL, 8000000000LL, 50}));

TEST(ElapsedText, MinutesAndSecondsWrappingAfterAnHour) {
    // Arguments are in days, so one second is 1/86400. 3725 seconds is 1 h 2 min 5 s, which shows
    // as 02:05 because the hours are dropped.
    const double second = 1.0 / 86400.0;
    EXPECT_EQ(elapsedText(0), "00:00");
    EXPECT_EQ(elapsedText(65 * second), "01:05");
    EXPECT_EQ(elapsedText(3599 * second), "59:59");
    EXPECT_EQ(elapsedText(3600 * second), "00:00");
    EXPECT_EQ(elapsedText(3725 * second), "02:05");
}

TEST(DateTimeValue, CountsDaysFromTheEpochWithTimeAsFraction) {
    // Day 0 is 1899-12-30, so noon on the following day is 1.5.
    EXPECT_DOUBLE_EQ(dateTimeValue(QDateTime(QDate(1899, 12, 31), QTime(12, 0))), 1.5);
    EXPECT_DOUBLE_EQ(dateTimeValue(QDateTime(QDate(2000, 1, 1), QTime(6, 0))), 36526.25);
}
