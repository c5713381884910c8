#pragma once

#include "EntrySource.h"
#include "Job.h"
#include "ZipFormat.h"

#include <QString>

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

// Called for each file or folder the walk leaves out: its entry name and why.
using TSkipReport = std::function<void(const std::string& AName, const QString& AReason)>;

// Every readable regular file and symbolic link below ASourceDir, hidden files
// and folders left out, in name order. Links are taken as links, never
// followed; AExclude (the archive being written) is never taken. What cannot
// be taken for any other reason goes to ASkip. AEachFolder runs before each
// folder is read (a cancel can stop a long walk there).
std::vector<TSourceFile> collectSourceFiles(const std::string& ASourceDir,
                                            const std::string& AExclude,
                                            const TSkipReport& ASkip = {},
                                            const std::function<void()>& AEachFolder = {});

// Where writing APath lands: the file a symbolic link leads to, link after link.
std::string resolveArchiveLinks(const std::string& APath);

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
    // AAfterWalk runs between the walk and the reading of the files (tests).
    TBackup(QString ASourceDir, QString AArchive, TJobContext& AContext,
            TEntryMetadataCalls ACalls = {}, TDeflateOptions ADeflate = {},
            std::function<void()> AAfterWalk = {});
    void run();

private:
    // Writes the archive once; raises TSourceSkipped when a file fails on its own.
    void write(const QString& AArchive, std::vector<TSourceFile>& AFiles, bool& ACollected);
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
    std::function<void()> FAfterWalk;
};
