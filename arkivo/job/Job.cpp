/*
 * Carries a job's progress callbacks and its cancel state. Item and total reports call their
 * callback if one is set and then check for a cancel, so a callback that cancels, or an interrupt
 * check that returns true, stops the job by throwing TJobCancelled from that report. Skip reports
 * only count and forward, and never throw.
 */
#include "Job.h"

#include <algorithm>
#include <thread>

TJobCancelled::TJobCancelled()
    : Exception(QStringLiteral("Operação cancelada.")) {}

TJobContext::TJobContext(TJobCallbacks ACallbacks, unsigned AThreads)
    : FCallbacks(std::move(ACallbacks))
    , FThreads(AThreads != 0 ? AThreads : std::max(1u, std::thread::hardware_concurrency())) {}

void TJobContext::reportItem(const QString& AName, int APercent) {
    if (FCallbacks.FOnItemProgress) {
        FCallbacks.FOnItemProgress(AName, APercent);
    }
    throwIfCancelled();
}

void TJobContext::reportTotal(int APercent) {
    if (FCallbacks.FOnTotalProgress) {
        FCallbacks.FOnTotalProgress(APercent);
    }
    throwIfCancelled();
}

void TJobContext::reportSkip(const QString& AName, const QString& AReason) {
    ++FSkipped;
    if (FCallbacks.FOnSkip) {
        FCallbacks.FOnSkip(AName, AReason);
    }
}

bool TJobContext::cancelled() const {
    // The interrupt check is asked only until the first cancel; after that the flag stays set and
    // the check is not called again.
    if (!FCancelled && FInterrupted && FInterrupted()) {
        FCancelled = true;
    }
    return FCancelled;
}

void TJobContext::throwIfCancelled() const {
    if (cancelled()) {
        throw TJobCancelled();
    }
}
