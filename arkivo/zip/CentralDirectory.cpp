/*
 * Parses a ZIP file's central directory straight from its bytes, apart from libzip. findDirectory
 * locates the end record in the file's tail, following the ZIP64 locator when a field is
 * saturated. readCentralDirectory reads the whole directory into memory and turns each record into
 * a TCentralRecord, resolving ZIP64 sizes and offsets through applyZip64. overlappingEntries then
 * maps each record to the bytes its local header and data span and marks entries whose spans
 * collide.
 */
#include "CentralDirectory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <numeric>

namespace {

constexpr std::uint32_t cEndSignature = 0x06054b50;
constexpr std::uint32_t cEnd64Signature = 0x06064b50;
constexpr std::uint32_t cLocator64Signature = 0x07064b50;
constexpr std::uint32_t cCentralSignature = 0x02014b50;
constexpr std::uint32_t cLocalSignature = 0x04034b50;

// Reads ASize bytes as a little-endian number: {0x34, 0x12} with size 2 gives 0x1234.
std::uint64_t le(const unsigned char* AData, int ASize) {
    std::uint64_t value = 0;
    for (int i = 0; i < ASize; ++i) {
        value |= static_cast<std::uint64_t>(AData[i]) << (8 * i);
    }
    return value;
}

bool readAt(int AFd, std::vector<unsigned char>& ABuffer, std::uint64_t AOffset) {
    std::size_t done = 0;
    while (done < ABuffer.size()) {
        const ssize_t n = ::pread(AFd, ABuffer.data() + done, ABuffer.size() - done,
                                  static_cast<off_t>(AOffset + done));
        // Zero means end of file, so a truncated range fails instead of looping forever; short
        // reads are continued.
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

struct TDirectoryPlace {
    std::uint64_t FCount = 0;
    std::uint64_t FSize = 0;
    std::uint64_t FOffset = 0;
};

std::optional<TDirectoryPlace> findDirectory(int AFd, std::uint64_t AFileSize) {
    // The end record is at least 22 bytes and may be followed by a comment of up to 65535 bytes,
    // so it lies within this tail.
    const std::uint64_t tail = std::min<std::uint64_t>(AFileSize, 65535 + 22);
    std::vector<unsigned char> bytes(tail);
    if (tail < 22 || !readAt(AFd, bytes, AFileSize - tail)) {
        return std::nullopt;
    }
    // The scan runs backwards from the last place a whole record fits, so the signature nearest
    // the end wins; for a 100-byte file the first candidate is byte 78.
    for (std::size_t at = tail - 22 + 1; at-- > 0;) {
        if (le(&bytes[at], 4) != cEndSignature) {
            continue;
        }
        TDirectoryPlace place{le(&bytes[at + 10], 2), le(&bytes[at + 12], 4),
                              le(&bytes[at + 16], 4)};
        const bool wide =
            place.FCount == 0xFFFF || place.FSize == 0xFFFFFFFF || place.FOffset == 0xFFFFFFFF;
        const std::uint64_t end = AFileSize - tail + at;
        // A saturated field means the real value is in the ZIP64 end record, found through the
        // locator just before the end record; if either is missing, the saturated values stay.
        if (wide && end >= 20) {
            std::vector<unsigned char> locator(20);
            std::vector<unsigned char> record(56);
            if (readAt(AFd, locator, end - 20) && le(locator.data(), 4) == cLocator64Signature &&
                readAt(AFd, record, le(&locator[8], 8)) &&
                le(record.data(), 4) == cEnd64Signature) {
                place = {le(&record[32], 8), le(&record[40], 8), le(&record[48], 8)};
            }
        }
        return place;
    }
    return std::nullopt;
}

// Sizes and offset that the record marks as held in its ZIP64 extra field.
void applyZip64(const unsigned char* AExtra, std::size_t ALength, std::uint64_t AUncompressed,
                TCentralRecord& ARecord) {
    // Extra fields are walked by their id and size headers, and a size running past the end is
    // clamped to ALength.
    for (std::size_t at = 0; at + 4 <= ALength;) {
        const auto id = le(AExtra + at, 2);
        const auto size = static_cast<std::size_t>(le(AExtra + at + 2, 2));
        const std::size_t fieldEnd = std::min(ALength, at + 4 + size);
        // Inside the ZIP64 field, values come in a fixed order, each present only when its 32-bit
        // field is saturated. The uncompressed size is read only to reach the values after it, and
        // a field that is too short leaves the saturated value in place.
        if (id == 1) {
            std::size_t pos = at + 4;
            const auto take = [&](std::uint64_t& AValue) {
                if (pos + 8 <= fieldEnd) {
                    AValue = le(AExtra + pos, 8);
                    pos += 8;
                }
            };
            std::uint64_t ignored = 0;
            if (AUncompressed == 0xFFFFFFFF) {
                take(ignored);
            }
            if (ARecord.FCompressedSize == 0xFFFFFFFF) {
                take(ARecord.FCompressedSize);
            }
            if (ARecord.FLocalOffset == 0xFFFFFFFF) {
                take(ARecord.FLocalOffset);
            }
            return;
        }
        at += 4 + size;
    }
}

} // namespace

std::optional<std::vector<TCentralRecord>> readCentralDirectory(int AFd) {
    struct stat info {};
    if (::fstat(AFd, &info) != 0) {
        return std::nullopt;
    }
    const auto fileSize = static_cast<std::uint64_t>(info.st_size);
    const auto place = findDirectory(AFd, fileSize);
    // Past the cap the directory is left to libzip alone rather than held twice.
    constexpr std::uint64_t cLargestDirectory = 512u << 20;
    // The offset is checked first so the subtraction cannot wrap, and the 512 MiB cap bounds the
    // buffer.
    if (!place || place->FOffset > fileSize || place->FSize > fileSize - place->FOffset ||
        place->FSize > cLargestDirectory) {
        return std::nullopt;
    }
    std::vector<unsigned char> bytes(place->FSize);
    if (!readAt(AFd, bytes, place->FOffset)) {
        return std::nullopt;
    }
    std::vector<TCentralRecord> records;
    std::size_t at = 0;
    // Any record that is cut off or lacks its signature rejects the whole directory, so a partial
    // list is never returned.
    while (records.size() < place->FCount) {
        if (at + 46 > bytes.size() || le(&bytes[at], 4) != cCentralSignature) {
            return std::nullopt;
        }
        const auto nameLength = static_cast<std::size_t>(le(&bytes[at + 28], 2));
        const auto extraLength = static_cast<std::size_t>(le(&bytes[at + 30], 2));
        const auto commentLength = static_cast<std::size_t>(le(&bytes[at + 32], 2));
        if (at + 46 + nameLength + extraLength + commentLength > bytes.size()) {
            return std::nullopt;
        }
        TCentralRecord record;
        record.FHost = bytes[at + 5];
        record.FFlags = static_cast<std::uint16_t>(le(&bytes[at + 8], 2));
        record.FCompressedSize = le(&bytes[at + 20], 4);
        record.FLocalOffset = le(&bytes[at + 42], 4);
        // This is an offset in the file rather than in the directory buffer, so it can be matched
        // against read offsets while libzip streams the file.
        record.FFlagsAt = place->FOffset + at + 8;
        record.FName.assign(reinterpret_cast<const char*>(&bytes[at + 46]), nameLength);
        applyZip64(&bytes[at + 46 + nameLength], extraLength, le(&bytes[at + 24], 4), record);
        records.push_back(std::move(record));
        at += 46 + nameLength + extraLength + commentLength;
    }
    return records;
}

std::vector<bool> overlappingEntries(int AFd, const std::vector<TCentralRecord>& ARecords) {
    struct TRange {
        std::uint64_t FStart;
        std::uint64_t FEnd;
    };
    std::vector<TRange> ranges;
    ranges.reserve(ARecords.size());
    std::vector<unsigned char> header(30);
    for (const TCentralRecord& record : ARecords) {
        // When the local header cannot be read, its length is estimated from the directory's copy
        // of the name.
        std::uint64_t headerSize = 30 + record.FName.size();
        if (readAt(AFd, header, record.FLocalOffset) && le(header.data(), 4) == cLocalSignature) {
            headerSize = 30 + le(&header[26], 2) + le(&header[28], 2);
        }
        const std::uint64_t start = record.FLocalOffset;
        // The range covers header and compressed data: offset 0, a 40-byte header and 60
        // compressed bytes give [0, 100).
        ranges.push_back({start, start + headerSize + record.FCompressedSize});
    }
    std::vector<std::size_t> order(ranges.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return ranges[a].FStart < ranges[b].FStart; });
    // One sweep in start order: an entry that starts before the furthest end so
    // far overlaps the entry that reaches it, and both are marked.
    std::vector<bool> overlapping(ranges.size(), false);
    std::uint64_t furthest = 0;
    std::size_t reaching = 0;
    bool any = false;
    // Example: with A [0,100), B [50,80) and C [120,200), B starts before 100, so A and B are
    // marked; C starts past 100 and stays unmarked.
    for (const std::size_t index : order) {
        if (any && ranges[index].FStart < furthest) {
            overlapping[index] = true;
            overlapping[reaching] = true;
        }
        // Ties keep the earlier entry as the one reaching furthest.
        if (!any || ranges[index].FEnd > furthest) {
            furthest = ranges[index].FEnd;
            reaching = index;
            any = true;
        }
    }
    return overlapping;
}

bool isDosHost(std::uint8_t AHost) {
    return AHost == 0 || AHost == 6 || AHost == 11 || AHost == 14;
}
