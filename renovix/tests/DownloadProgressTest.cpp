/*
 * Checks TDownloadProgress against transfers traced by hand. start() takes a time in days and
 * workBegin() the total, and each work() takes a byte count and a time. After that the counts, the
 * elapsed and estimated seconds and the average speed are read back. The expected values show a
 * speed sample taken when the whole-second part of the time has moved on by two since the last
 * one.
 */
#include "DownloadProgress.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

// A date-time value ASeconds after a whole day, in days.
double at(double ASeconds) {
    // Whole-second boundaries of the result fall where ASeconds crosses an integer, so 2.25 lies
    // two whole seconds past 0.75.
    return (45000.0 * 86400.0 + ASeconds) / 86400.0;
}

// One traced transfer; the expected seconds are truncated whole seconds and the speed is in bytes
// per second.
struct TProgressCase {
    const char* FName;
    qint64 FTotal;
    double FStart;
    std::vector<std::pair<double, qint64>> FWork; // seconds, bytes received
    qint64 FElapsedSeconds;
    qint64 FEstimatedSeconds;
    double FAvgSpeed;
};

// Lets gtest print a case by its FName.
void PrintTo(const TProgressCase& ACase, std::ostream* AOut) {
    *AOut << ACase.FName;
}

class DownloadProgressTest : public ::testing::TestWithParam<TProgressCase> {};

TEST_P(DownloadProgressTest, SamplesTheSpeedEveryTwoWholeSeconds) {
    const TProgressCase& sample = GetParam();
    TDownloadProgress progress;
    progress.start(at(sample.FStart));
    progress.workBegin(sample.FTotal);
    for (const auto& [seconds, count] : sample.FWork) {
        progress.work(count, at(seconds));
    }
    EXPECT_EQ(progress.total(), sample.FTotal);
    EXPECT_EQ(progress.current(), sample.FWork.back().second);
    EXPECT_EQ(progress.elapsedSeconds(), sample.FElapsedSeconds);
    EXPECT_EQ(progress.estimatedSeconds(), sample.FEstimatedSeconds);
    EXPECT_NEAR(progress.avgSpeed(), sample.FAvgSpeed, 1e-3);
}

// In SpeedOfTheLastIntervalOnly the sample at 4.5 s uses only the bytes since the sample at 2.5 s:
// (10250 - 2250) / 2 = 4000 per second. The estimate is (20000 - 10250) / 4000 = 2.4, which
// truncates to 2.
INSTANTIATE_TEST_SUITE_P(
    Transfers, DownloadProgressTest,
    ::testing::Values(
        // 1.5 s later, but the whole seconds went only from 0 to 1.
        TProgressCase{"ZerosBeforeTheFirstSample", 1000, 0.25, {{0.5, 10}, {1.75, 400}}, 0, 0, 0},
        // 1.5 s later with the whole seconds from 0 to 2.
        TProgressCase{"SampleWhenWholeSecondsAdvanceByTwo", 1000, 0.75, {{2.25, 300}}, 1, 3, 200},
        TProgressCase{
            "SpeedHeldBetweenSamples", 10000, 0.25, {{2.5, 2250}, {3.75, 2600}}, 3, 7, 1000},
        TProgressCase{
            "SpeedOfTheLastIntervalOnly", 20000, 0.25, {{2.5, 2250}, {4.5, 10250}}, 4, 2, 4000},
        TProgressCase{
            "StalledSampleKeepsTheLastTimes", 10000, 0.25, {{2.5, 2250}, {4.5, 2250}}, 2, 7, 0},
        TProgressCase{"UnknownSizeLeavesNothingRemaining", 0, 0.25, {{2.5, 2250}}, 2, 0, 1000}),
    [](const auto& AInfo) { return std::string(AInfo.param.FName); });

} // namespace
