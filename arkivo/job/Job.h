#pragma once

#include "Exception.h"

#include <QString>

#include <atomic>
#include <functional>

// A job stopped by its owner between two progress reports.
class TJobCancelled final : public Exception {
public:
    TJobCancelled();
};

// What a running job reports, on the thread that runs it.
struct TJobCallbacks final {
    // Stored name of the entry in work and the share of its data done, 0 to 100.
    std::function<void(const QString& AName, int APercent)> FOnItemProgress;
    // Percentage of the whole job.
    std::function<void(int APercent)> FOnTotalProgress;
};

// Shared by the backup and the extract: progress reports and cancellation.
class TJobContext final {
public:
    explicit TJobContext(TJobCallbacks ACallbacks, unsigned AThreads = 0);

    TJobContext(const TJobContext&) = delete;
    TJobContext& operator=(const TJobContext&) = delete;

    // Each report is a point where a cancel requested by the callback takes effect.
    void reportItem(const QString& AName, int APercent);
    void reportTotal(int APercent);
    void cancel() { FCancelled = true; }
    bool cancelled() const { return FCancelled; }
    void throwIfCancelled() const;
    // Worker threads for compression and extraction.
    unsigned threads() const { return FThreads; }

private:
    TJobCallbacks FCallbacks;
    unsigned FThreads;
    std::atomic<bool> FCancelled = false;
};
