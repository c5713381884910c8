#pragma once

#include "Job.h"

#include <QString>

#include <optional>
#include <string>
#include <vector>

// The "/"-separated path segments at which an entry name lands inside the
// destination, or nothing when it would land outside it (absolute names, drive
// letters, ".." leading out). Backslashes count as separators.
std::optional<std::vector<std::string>> safeEntryPath(const std::string& AName);

// Unpacks a ZIP archive into a folder, in archive order. An entry that fails on
// its own is skipped and leaves whatever stood at its place unchanged.
class TExtract final {
public:
    TExtract(QString AArchive, QString ADestination, TJobContext& AContext);
    void run();

private:
    QString FArchive;
    QString FDestination;
    TJobContext& FContext;
};
