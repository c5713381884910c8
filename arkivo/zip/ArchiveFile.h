#pragma once

#include "FileDescriptor.h"
#include "SiblingFile.h"

#include <zip.h>

#include <cstdint>
#include <memory>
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

    // Writes an archive without entries in the same safe way; raises TSystemError.
    static void writeEmptyArchive(const std::string& APath);

private:
    static zip_int64_t callback(void* AState, void* AData, zip_uint64_t ALength,
                                zip_source_cmd_t ACommand);
    zip_int64_t handle(void* AData, zip_uint64_t ALength, zip_source_cmd_t ACommand);
    zip_int64_t handleWrite(void* AData, zip_uint64_t ALength, zip_source_cmd_t ACommand);
    zip_int64_t fail(int AZipError, int ASystemError);
    zip_int64_t stat(void* AData);
    zip_int64_t openRead();
    // Writes what is buffered to the temporary file; raises TSystemError.
    void flush();
    void commitWrite();

    std::string FPath;
    zip_error_t FError;
    TFileDescriptor FRead;
    std::uint64_t FReadOffset = 0;
    std::uint64_t FReadSize = 0;
    std::unique_ptr<TSiblingFile> FWrite;
    // libzip writes in small pieces: they go to the file a megabyte at a time.
    std::string FBuffer;
    bool FRemoveRequested = false;
};
