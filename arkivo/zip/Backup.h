#pragma once

#include "EntrySource.h"
#include "Job.h"
#include "ZipFormat.h"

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

// The libzip calls that write an entry's metadata (tests swap in failing ones).
struct TEntryMetadataCalls final {
    decltype(&zip_file_set_mtime) FSetMtime = &zip_file_set_mtime;
    decltype(&zip_file_set_external_attributes) FSetAttributes = &zip_file_set_external_attributes;
    decltype(&zip_file_extra_field_set) FSetExtraField = &zip_file_extra_field_set;
};

class TArchiveFile;

// Packs a folder into a ZIP archive, updating an existing one: same names are
// replaced, new ones added, others kept as they are.
class TBackup final {
public:
    TBackup(QString ASourceDir, QString AArchive, TJobContext& AContext,
            TEntryMetadataCalls ACalls = {}, TDeflateOptions ADeflate = {});
    void run();

private:
    // The archive's absolute path, checked to be a ZIP, its folder made.
    QString archivePath() const;
    static TZipHandle open(TArchiveFile& AFile, const QString& AArchive);
    std::vector<TSourceFile> collect(const std::string& AArchive) const;
    void addEntry(TBackupWriter& AWriter, const TSourceFile& AFile,
                  std::vector<TDeflateScheduler::TInput>& AInputs) const;
    void setMetadata(zip_t* AZip, zip_uint64_t AIndex, const TSourceFile& AFile) const;
    void commit(TZipHandle& AZip, TBackupWriter& AWriter, const TArchiveFile& AFile,
                const QString& AArchive);

    QString FSourceDir;
    QString FArchive;
    TJobContext& FContext;
    TEntryMetadataCalls FCalls;
    TDeflateOptions FDeflate;
};
