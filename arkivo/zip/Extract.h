#pragma once

#include "EntryPath.h"
#include "Inflate.h"
#include "Job.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Unpacks a ZIP archive into a folder, in archive order. An entry that fails on
// its own is skipped, named through the job, and leaves whatever stood at its
// place unchanged; a failure of the destination (full, read-only, a path too
// long) stops the job.
class TExtract final {
public:
    // Entries up to AWholeEntry bytes are inflated in one call each.
    TExtract(QString AArchive, QString ADestination, TJobContext& AContext,
             std::uint64_t AWholeEntry = TEntryInflater::cWholeEntry);
    void run();

private:
    QString FArchive;
    QString FDestination;
    TJobContext& FContext;
    std::uint64_t FWholeEntry;
};
