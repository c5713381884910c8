#pragma once

#include "EntrySource.h"
#include "Job.h"

#include <QString>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

// Every readable regular file below ASourceDir, hidden files and folders left
// out, in name order. Symbolic links are taken only when they lead to a file
// inside the tree; AExclude (the archive being written) is never taken.
std::vector<TSourceFile> collectSourceFiles(const std::string& ASourceDir,
                                            const std::string& AExclude);

// Packs a folder into a ZIP archive, updating an existing one: same names are
// replaced, new ones added, others kept as they are.
class TBackup final {
public:
    TBackup(QString ASourceDir, QString AArchive, TJobContext& AContext);
    void run();

private:
    QString FSourceDir;
    QString FArchive;
    TJobContext& FContext;
};
