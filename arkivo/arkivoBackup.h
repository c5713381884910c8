#pragma once

#include "arkivoJob.h"

#include <QString>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

// A file the backup takes: its entry name and what it was when collected.
struct TSourceFile final {
    std::string FName; // relative, "/"-separated, UTF-8
    std::string FPath; // absolute path to read
    std::uint64_t FSize = 0;
    std::time_t FMtime = 0;
    unsigned FMode = 0;
};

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
