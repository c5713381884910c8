/*
 * Tracks one transfer: start sets the start and first sample time, and each work call stores the
 * count and, once enough whole seconds have passed since the last sample, recomputes the speed,
 * then the elapsed and remaining seconds.
 */
#include "DownloadProgress.h"

#include "moxUtils.h"

#include <algorithm>
#include <cmath>

void TDownloadProgress::start(double ANow) {
    FStartTime = ANow;
    FLastSampleTime = ANow;
}

void TDownloadProgress::work(qint64 ACount, double ANow) {
    FCurrent = ACount;
    FLastWorkTime = ANow;
    if (daysToSeconds(FLastWorkTime) - daysToSeconds(FLastSampleTime) > 1) {
        // Days are multiplied by 86400 to turn the interval into seconds, giving a speed in bytes
        // per second.
        FAvgSpeed = static_cast<double>(FCurrent - FLastSampleCount) /
                    ((FLastWorkTime - FLastSampleTime) * 86400.0);
        FLastSampleCount = FCurrent;
        FLastSampleTime = FLastWorkTime;
    }
    if (FAvgSpeed > 0) {
        FElapsedSeconds = daysToSeconds(FLastWorkTime - FStartTime);
        // Without an announced size nothing is known to remain.
        FEstimatedSeconds = static_cast<qint64>(
            std::trunc(static_cast<double>(std::max<qint64>(FTotal - FCurrent, 0)) / FAvgSpeed));
    }
}
