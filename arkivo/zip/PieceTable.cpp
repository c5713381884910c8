/*
 * Encodes and parses the piece table's extra-field data as 32-bit little-endian words: the piece
 * size first, then one compressed size per piece. `fitsEntry` ties a parsed table to the sizes in
 * the central directory. `inflatePieces` relies on it before trusting the table.
 */
#include "PieceTable.h"

namespace {

// Room left for the other fields of a central record (timestamp, ZIP64).
constexpr std::size_t cLargestField = 65535 - 4 - 256;

// Emits the least significant byte first.
void put32(std::string& AOut, std::uint32_t AValue) {
    for (int i = 0; i < 4; ++i) {
        AOut.push_back(static_cast<char>((AValue >> (8 * i)) & 0xFF));
    }
}

std::uint32_t get32(const unsigned char* AData) {
    return static_cast<std::uint32_t>(AData[0]) | static_cast<std::uint32_t>(AData[1]) << 8 |
           static_cast<std::uint32_t>(AData[2]) << 16 | static_cast<std::uint32_t>(AData[3]) << 24;
}

} // namespace

std::string encodePieceTable(const TPieceTable& ATable) {
    // One word for the piece size plus one per piece: 3 pieces take 16 bytes. The limit of 65275
    // bytes allows at most 16317 pieces; a longer table yields an empty string.
    const std::size_t length = 4 * (1 + ATable.FCompressed.size());
    if (length > cLargestField) {
        return {};
    }
    std::string out;
    out.reserve(length);
    put32(out, ATable.FPieceSize);
    for (const std::uint32_t size : ATable.FCompressed) {
        put32(out, size);
    }
    return out;
}

std::optional<TPieceTable> parsePieceTable(const unsigned char* AData, std::size_t ALength) {
    // At least 8 bytes, so the piece size and at least one piece, in whole words. The piece size
    // is not checked here.
    if (AData == nullptr || ALength < 8 || ALength % 4 != 0) {
        return std::nullopt;
    }
    TPieceTable table;
    table.FPieceSize = get32(AData);
    for (std::size_t at = 4; at < ALength; at += 4) {
        table.FCompressed.push_back(get32(AData + at));
    }
    return table;
}

bool fitsEntry(const TPieceTable& ATable, std::uint64_t ACompressedSize, std::uint64_t ASize) {
    const std::uint64_t pieces = ATable.FCompressed.size();
    if (ATable.FPieceSize == 0 || pieces == 0 ||
        (ASize + ATable.FPieceSize - 1) / ATable.FPieceSize != pieces) {
        return false;
    }
    std::uint64_t sum = 0;
    for (const std::uint32_t size : ATable.FCompressed) {
        sum += size;
    }
    // The sum is kept in 64 bits, so many 32-bit sizes cannot overflow it before the comparison.
    return sum == ACompressedSize;
}
