#pragma once

#include "CentralDirectory.h"
#include "FileDescriptor.h"
#include "ZipFormat.h"

#include <zip.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// An archive opened for reading, with its central directory read from the bytes
// as well. libzip refuses a whole archive when one name flagged as UTF-8 is not
// (a control character, a stray byte); such records are shown to it unflagged,
// and the extract skips them by their raw names.
class TArchiveReader final {
public:
    // Raises Exception when the archive cannot be opened.
    explicit TArchiveReader(std::string APath);
    ~TArchiveReader();

    TArchiveReader(const TArchiveReader&) = delete;
    TArchiveReader& operator=(const TArchiveReader&) = delete;

    zip_t* zip() const { return FZip.get(); }
    // Another handle on the same archive, for another thread; none when it fails.
    std::unique_ptr<TArchiveReader> reopen() const;
    // The directory record of entry AIndex, when the directory could be read.
    const TCentralRecord* record(zip_uint64_t AIndex) const;
    // Entry AIndex's data overlaps another entry's.
    bool overlapping(zip_uint64_t AIndex) const;

private:
    TArchiveReader(std::string APath, std::vector<std::uint64_t> APatches);
    void open();
    static zip_int64_t callback(void* AState, void* AData, zip_uint64_t ALength,
                                zip_source_cmd_t ACommand);
    zip_int64_t handle(void* AData, zip_uint64_t ALength, zip_source_cmd_t ACommand);
    zip_int64_t read(unsigned char* AData, std::size_t ALength);

    std::string FPath;
    std::vector<TCentralRecord> FRecords;
    std::vector<bool> FOverlaps;
    // Offsets of flag bytes whose UTF-8 bit is hidden from libzip.
    std::vector<std::uint64_t> FPatches;
    TFileDescriptor FFd;
    std::uint64_t FOffset = 0;
    std::uint64_t FSize = 0;
    zip_error_t FError;
    TZipHandle FZip;
};

// Whether a raw entry name flagged as UTF-8 is one libzip takes: valid UTF-8
// with no control character but tab, CR and LF.
bool isAcceptedUtf8Name(const std::string& AName);
