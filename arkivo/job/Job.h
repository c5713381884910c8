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
    // An entry left out or skipped: its name as shown and the reason.
    std::function<void(const QString& AName, const QString& AReason)> FOnSkip;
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
    void reportSkip(const QString& AName, const QString& AReason);
    int skipped() const { return FSkipped; }
    // Asked at every report; true stops the job as a cancel does (a signal came).
    void setInterruptCheck(std::function<bool()> ACheck) { FInterrupted = std::move(ACheck); }
    void cancel() { FCancelled = true; }
    bool cancelled() const;
    void throwIfCancelled() const;
    // Worker threads for compression and extraction.
    unsigned threads() const { return FThreads; }

private:
    TJobCallbacks FCallbacks;
    unsigned FThreads;
    std::function<bool()> FInterrupted;
    int FSkipped = 0;
    mutable std::atomic<bool> FCancelled = false;
};
