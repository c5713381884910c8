#pragma once

#include "Job.h"

#include <QString>

#include <optional>
#include <string>
#include <vector>

// The "/"-separated path segments at which an entry name lands inside the
// destination, or nothing when it would land outside it (absolute names, drive
// letters, ".." leading out). Backslashes are separators only in names made on
// DOS and Windows hosts (ADosName); elsewhere they are part of a file's name.
std::optional<std::vector<std::string>> safeEntryPath(const std::string& AName,
                                                      bool ADosName = false);

// Whether a link at ALinkFolder (segments below ADestination) pointing at
// ATarget stays inside ADestination once resolved, links already there
// followed.
bool linkStaysInside(const std::string& ADestination, std::vector<std::string> ALinkFolder,
                     const std::string& ATarget);

// Unpacks a ZIP archive into a folder, in archive order. An entry that fails on
// its own is skipped, named through the job, and leaves whatever stood at its
// place unchanged; a failure of the destination (full, read-only, a path too
// long) stops the job.
class TExtract final {
public:
    TExtract(QString AArchive, QString ADestination, TJobContext& AContext);
    void run();

private:
    QString FArchive;
    QString FDestination;
    TJobContext& FContext;
};
