#pragma once

#include <zip.h>

#include <cstdint>
#include <cstdio>
#include <string>

// The archive file as libzip's source. A new archive is written to a temporary
// file beside it, flushed to disk and only then renamed over the archive, so an
// earlier archive survives any failure. Outlives the zip_t that uses it.
class TArchiveFile final {
public:
    explicit TArchiveFile(std::string APath);
    ~TArchiveFile();

    TArchiveFile(const TArchiveFile&) = delete;
    TArchiveFile& operator=(const TArchiveFile&) = delete;

    // A new libzip source over this file (owned by the caller until handed to zip_open).
    zip_source_t* createSource(zip_error_t* AError);
    // libzip asked for the archive to be removed because it ended empty.
    bool removeRequested() const { return FRemoveRequested; }

    // Writes an archive without entries in the same safe way.
    static void writeEmptyArchive(const std::string& APath);
    // Flushes AFd to disk and renames ATemporary over APath, flushing the folder too.
    static bool commit(int AFd, const std::string& ATemporary, const std::string& APath);

private:
    static zip_int64_t callback(void* AState, void* AData, zip_uint64_t ALength,
                                zip_source_cmd_t ACommand);
    zip_int64_t handle(void* AData, zip_uint64_t ALength, zip_source_cmd_t ACommand);
    zip_int64_t fail(int AZipError, int ASystemError);
    void discardTemporary();

    std::string FPath;
    zip_error_t FError;
    int FReadFd = -1;
    std::uint64_t FReadOffset = 0;
    std::uint64_t FReadSize = 0;
    std::FILE* FWrite = nullptr;
    std::string FTemporary;
    bool FRemoveRequested = false;
};
