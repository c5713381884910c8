#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// arkivo's own extra field on an entry deflated in independent pieces: the
// uncompressed size of every piece but the last, then each piece's compressed
// size, all 32-bit little-endian. Other tools skip it as an unknown field.
inline constexpr std::uint16_t cPieceTableId = 0x6b61;

struct TPieceTable final {
    std::uint32_t FPieceSize = 0;
    std::vector<std::uint32_t> FCompressed;
};

// The field's data; empty when it would not fit beside an entry's other fields.
std::string encodePieceTable(const TPieceTable& ATable);
// The table in a field's data; none when the data is not one.
std::optional<TPieceTable> parsePieceTable(const unsigned char* AData, std::size_t ALength);

// Whether ATable can describe an entry of these sizes: compressed sizes that sum
// to ACompressedSize, and exactly the pieces that ASize needs.
bool fitsEntry(const TPieceTable& ATable, std::uint64_t ACompressedSize, std::uint64_t ASize);
