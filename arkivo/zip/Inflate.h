#pragma once

#include "PieceTable.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

struct libdeflate_decompressor;

// What the central directory says of an entry's data.
struct TEntryData final {
    bool FDeflated = false;
    std::uint64_t FCompressedSize = 0;
    std::uint64_t FSize = 0;
    std::uint32_t FCrc = 0;
    std::optional<TPieceTable> FPieces; // arkivo's table of independent pieces, if any
};

// Unpacks the data of one entry at a time, stored or deflated, and checks its
// size and CRC-32. Entries whose sizes are within the whole-entry bound are
// inflated in one libdeflate call; larger ones that carry a table of independent
// pieces are inflated piece by piece on several threads; the others stream
// through zlib. Memory never grows with an entry's size.
class TEntryInflater final {
public:
    // Fills up to ALength bytes of compressed data: the count, 0 at the end, < 0 on error.
    using TRead = std::function<std::int64_t(unsigned char* AData, std::size_t ALength)>;
    // Takes unpacked data in order; false stops the entry.
    using TWrite = std::function<bool(const unsigned char* AData, std::size_t ALength)>;

    static constexpr std::uint64_t cWholeEntry = 16u << 20;

    explicit TEntryInflater(std::uint64_t AWholeEntry = cWholeEntry, unsigned AThreads = 1);

    // True when the whole entry came out with the size and CRC-32 of AEntry.
    bool run(const TEntryData& AEntry, const TRead& ARead, const TWrite& AWrite);

private:
    bool whole(const TEntryData& AEntry, const TRead& ARead, const TWrite& AWrite);
    bool streamed(const TEntryData& AEntry, const TRead& ARead, const TWrite& AWrite);
    void trim();

    struct TFree {
        void operator()(libdeflate_decompressor* ADecompressor) const;
    };
    std::uint64_t FWholeEntry;
    unsigned FThreads;
    std::unique_ptr<libdeflate_decompressor, TFree> FDecompressor;
    std::vector<unsigned char> FInput;
    std::vector<unsigned char> FOutput;
};

// Reads exactly ALength bytes unless the data ends or fails first.
bool readFully(const TEntryInflater::TRead& ARead, unsigned char* AData, std::size_t ALength);
