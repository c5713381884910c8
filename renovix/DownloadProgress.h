#pragma once

#include <QtGlobal>

// Progress of one transfer as the window shows it. Times are date-time values in
// days; the speed is sampled when the whole seconds have advanced by two or more,
// and is the rate over the last sample interval, not since the start. Elapsed and
// remaining seconds stay 0 until a speed above zero is known.
class TDownloadProgress final {
public:
    void start(double ANow);
    // The byte count that the server announced; 0 while unknown.
    void workBegin(qint64 AExpected) { FTotal = AExpected; }
    void work(qint64 ACount, double ANow);

    qint64 total() const { return FTotal; }
    qint64 current() const { return FCurrent; }
    qint64 elapsedSeconds() const { return FElapsedSeconds; }
    qint64 estimatedSeconds() const { return FEstimatedSeconds; }
    double avgSpeed() const { return FAvgSpeed; }

private:
    qint64 FTotal = 0;
    qint64 FCurrent = 0;
    double FStartTime = 0;
    qint64 FLastSampleCount = 0;
    double FAvgSpeed = 0;
    double FLastSampleTime = 0;
    double FLastWorkTime = 0;
    qint64 FElapsedSeconds = 0;
    qint64 FEstimatedSeconds = 0;
};
