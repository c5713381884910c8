#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// One record of an archive's central directory, read from its bytes: what the
// extract needs beyond libzip's view (where an entry's data lies, its host).
struct TCentralRecord final {
    std::string FName; // raw bytes
    std::uint8_t FHost = 0;
    std::uint16_t FFlags = 0;
    std::uint64_t FCompressedSize = 0;
    std::uint64_t FLocalOffset = 0;
    std::uint64_t FFlagsAt = 0; // offset in the file of this record's flags field
};

// The records in directory order; none when the directory cannot be read (the
// archive's reader then says why).
std::optional<std::vector<TCentralRecord>> readCentralDirectory(int AFd);

// For each record: whether its local header and data overlap another entry's.
std::vector<bool> overlappingEntries(int AFd, const std::vector<TCentralRecord>& ARecords);

// Hosts whose names use "\" as a separator (MS-DOS, OS/2, NTFS, VFAT).
bool isDosHost(std::uint8_t AHost);
