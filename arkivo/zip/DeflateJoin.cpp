/*
 * Checks that a raw Deflate stream is whole and turns it into a joinable piece. TBlockWalker reads
 * the stream block by block through TBitReader. It builds THuffman tables for fixed and dynamic
 * blocks and skips every symbol and extra bit without producing output, until the block marked
 * final ends. makeJoinable then clears that block's final bit and appends an empty stored block.
 */
#include "DeflateJoin.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>

namespace {

constexpr int cMaxCodeLength = 15;
constexpr std::uint16_t cNoSymbol = 0xFFFF;

constexpr std::array<std::uint8_t, 29> cLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint8_t, 30> cDistanceExtra = {0, 0, 0,  0,  1,  1,  2,  2,  3,  3,
                                                         4, 4, 5,  5,  6,  6,  7,  7,  8,  8,
                                                         9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which a dynamic block sends the 3-bit lengths of its code-length code.
constexpr std::array<std::uint8_t, 19> cCodeLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                           11, 4,  12, 3, 13, 2, 14, 1, 15};

// Reads a Deflate bit stream, least significant bit first.
class TBitReader final {
public:
    TBitReader(const unsigned char* AData, std::size_t ASize)
        : FData(AData)
        , FSize(ASize) {}

    // The next ACount (up to 32) bits without consuming them, zeros past the end.
    std::uint32_t peek(int ACount) const {
        const std::size_t byte = FPosition / 8;
        std::uint64_t word = 0;
        // Eight bytes are read at once when they exist. Near the end only the bytes left are read,
        // so bits past the end are zero and callers learn of it from overrun.
        if (byte + 8 <= FSize) {
            std::memcpy(&word, FData + byte, 8);
        } else {
            for (std::size_t i = 0; byte + i < FSize && i < 8; ++i) {
                word |= static_cast<std::uint64_t>(FData[byte + i]) << (8 * i);
            }
        }
        word >>= FPosition % 8;
        return static_cast<std::uint32_t>(word & ((std::uint64_t{1} << ACount) - 1));
    }
    void skip(std::uint64_t ACount) { FPosition += ACount; }
    std::uint32_t take(int ACount) {
        const std::uint32_t value = peek(ACount);
        skip(static_cast<std::uint64_t>(ACount));
        return value;
    }
    void alignToByte() { FPosition = (FPosition + 7) / 8 * 8; }
    std::uint64_t position() const { return FPosition; }
    bool overrun() const { return FPosition > FSize * 8; }

private:
    const unsigned char* FData;
    std::size_t FSize;
    std::uint64_t FPosition = 0;
};

// A canonical Huffman code as one lookup table indexed by the next bits.
class THuffman final {
public:
    bool build(const std::uint8_t* ALengths, std::size_t ACount) {
        std::array<std::uint16_t, cMaxCodeLength + 1> counts{};
        FBits = 0;
        for (std::size_t i = 0; i < ACount; ++i) {
            ++counts[ALengths[i]];
            FBits = std::max<int>(FBits, ALengths[i]);
        }
        counts[0] = 0;
        std::array<std::uint32_t, cMaxCodeLength + 2> next{};
        std::uint32_t code = 0;
        // next[length] becomes the first canonical code of that length: with one code of length 1
        // and two of length 2, they are 0, then 10 and 11.
        for (int length = 1; length <= cMaxCodeLength; ++length) {
            code = (code + counts[length - 1]) << 1;
            next[length] = code;
        }
        // Entries that no code reaches keep cNoSymbol and length 0, so decoding them consumes
        // nothing.
        FTable.assign(std::size_t{1} << FBits, TEntry{cNoSymbol, 0});
        for (std::size_t symbol = 0; symbol < ACount; ++symbol) {
            const int length = ALengths[symbol];
            if (length == 0) {
                continue;
            }
            const std::uint32_t value = next[length]++;
            // A value needing more bits than its length means the lengths ask for more codes than
            // can fit.
            if (value >= (1u << length)) {
                return false; // over-subscribed
            }
            // Deflate sends Huffman codes starting with their first bit, while the reader takes
            // the lowest bit first, so each code is reversed before indexing.
            std::uint32_t reversed = 0;
            for (int b = 0; b < length; ++b) {
                reversed |= ((value >> b) & 1u) << (length - 1 - b);
            }
            // A code shorter than FBits fills every entry whose low bits match it, whatever bits
            // follow.
            for (std::uint32_t i = reversed; i < FTable.size(); i += 1u << length) {
                FTable[i] = {static_cast<std::uint16_t>(symbol), static_cast<std::uint8_t>(length)};
            }
        }
        return true;
    }

    // The next symbol, or cNoSymbol for bits that no code starts with (or for
    // any bits, when no symbol has a code: a block without distances).
    std::uint16_t decode(TBitReader& AReader) const {
        const TEntry& entry = FTable[AReader.peek(FBits)];
        AReader.skip(entry.FLength);
        return entry.FSymbol;
    }

private:
    struct TEntry {
        std::uint16_t FSymbol;
        std::uint8_t FLength;
    };
    std::vector<TEntry> FTable;
    int FBits = 0;
};

class TBlockWalker final {
public:
    TBlockWalker(const unsigned char* AData, std::size_t ASize)
        : FReader(AData, ASize) {}

    // The bit at which the final block starts and the bit after its end.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> walk() {
        for (;;) {
            const std::uint64_t start = FReader.position();
            // Each block header is the final bit and then two type bits; type 3 leaves ok false
            // and the walk fails.
            const bool final = FReader.take(1) != 0;
            const std::uint32_t type = FReader.take(2);
            bool ok = false;
            if (type == 0) {
                ok = stored();
            } else if (type == 1) {
                ok = fixed();
            } else if (type == 2) {
                ok = dynamic();
            }
            if (!ok || FReader.overrun()) {
                return std::nullopt;
            }
            if (final) {
                // start is the position of the final bit; the second value is the bit after
                // end-of-block.
                return std::make_pair(start, FReader.position());
            }
        }
    }

private:
    bool stored() {
        // The length and its ones' complement follow on the next byte boundary; the data bytes are
        // skipped unread.
        FReader.alignToByte();
        const std::uint32_t length = FReader.take(16);
        const std::uint32_t check = FReader.take(16);
        if ((length ^ check) != 0xFFFF) {
            return false;
        }
        FReader.skip(std::uint64_t{length} * 8);
        return true;
    }

    bool fixed() {
        std::array<std::uint8_t, 288 + 32> lengths{};
        std::fill(lengths.begin(), lengths.begin() + 144, 8);
        std::fill(lengths.begin() + 144, lengths.begin() + 256, 9);
        std::fill(lengths.begin() + 256, lengths.begin() + 280, 7);
        std::fill(lengths.begin() + 280, lengths.begin() + 288, 8);
        std::fill(lengths.begin() + 288, lengths.end(), 5);
        return FLiterals.build(lengths.data(), 288) && FDistances.build(lengths.data() + 288, 32) &&
               symbols();
    }

    bool dynamic() {
        const std::size_t literals = FReader.take(5) + 257;
        const std::size_t distances = FReader.take(5) + 1;
        const std::size_t codeLengths = FReader.take(4) + 4;
        std::array<std::uint8_t, 19> lengthLengths{};
        for (std::size_t i = 0; i < codeLengths; ++i) {
            lengthLengths[cCodeLengthOrder[i]] = static_cast<std::uint8_t>(FReader.take(3));
        }
        THuffman lengthCode;
        // More than 286 literal/length codes or 30 distance codes is invalid, and so is an
        // over-subscribed code-length code.
        if (literals > 286 || distances > 30 || !lengthCode.build(lengthLengths.data(), 19)) {
            return false;
        }
        std::array<std::uint8_t, 286 + 30> lengths{};
        std::size_t at = 0;
        while (at < literals + distances) {
            const std::uint16_t symbol = lengthCode.decode(FReader);
            if (symbol < 16) {
                lengths[at++] = static_cast<std::uint8_t>(symbol);
                continue;
            }
            std::uint8_t value = 0;
            std::size_t repeat = 0;
            if (symbol == 16) {
                // Code 16 repeats the previous length 3 to 6 times, so it cannot come first; codes
                // 17 and 18 repeat zeros.
                if (at == 0) {
                    return false;
                }
                value = lengths[at - 1];
                repeat = 3 + FReader.take(2);
            } else if (symbol == 17) {
                repeat = 3 + FReader.take(3);
            } else if (symbol == 18) {
                repeat = 11 + FReader.take(7);
            } else {
                return false;
            }
            // A run may not cross the end of both tables: code 18 with extra bits 127 gives 138
            // zeros, which must all fit.
            if (at + repeat > literals + distances || FReader.overrun()) {
                return false;
            }
            std::fill_n(lengths.begin() + static_cast<std::ptrdiff_t>(at), repeat, value);
            at += repeat;
        }
        // Without a code for symbol 256, the block could never end.
        if (lengths[256] == 0) {
            return false;
        }
        return FLiterals.build(lengths.data(), literals) &&
               FDistances.build(lengths.data() + literals, distances) && symbols();
    }

    // Skips the block's symbols up to its end-of-block code.
    bool symbols() {
        for (;;) {
            const std::uint16_t symbol = FLiterals.decode(FReader);
            if (symbol < 256) {
                if (FReader.overrun()) {
                    return false;
                }
                continue;
            }
            if (symbol == 256) {
                return true;
            }
            if (symbol > 285 || FReader.overrun()) {
                return false;
            }
            FReader.skip(cLengthExtra[symbol - 257]);
            const std::uint16_t distance = FDistances.decode(FReader);
            // Rejects distance codes 30 and 31 of the fixed code, and cNoSymbol from an empty or
            // incomplete table.
            if (distance >= cDistanceExtra.size()) {
                return false;
            }
            FReader.skip(cDistanceExtra[distance]);
        }
    }

    TBitReader FReader;
    THuffman FLiterals;
    THuffman FDistances;
};

} // namespace

bool makeJoinable(std::vector<unsigned char>& AStream) {
    const auto found = TBlockWalker(AStream.data(), AStream.size()).walk();
    // The final block must end in the stream's last byte: an end at bit 8003 needs exactly 1001
    // bytes.
    if (!found || (found->second + 7) / 8 != AStream.size()) {
        return false;
    }
    const auto [start, end] = *found;
    AStream[start / 8] &= static_cast<unsigned char>(~(1u << (start % 8)));
    const unsigned used = end % 8;
    if (used != 0) {
        // Zeroes the unused high bits of the last byte; they then start the stored block's header
        // as final bit 0 and type 00.
        AStream.back() &= static_cast<unsigned char>((1u << used) - 1);
    }
    // The stored block's three header bits, then padding to the byte boundary.
    if (used == 0 || used > 5) {
        AStream.push_back(0);
    }
    // Length 0 and its complement: an empty stored block ends the piece, as zlib's sync flush
    // does.
    for (const unsigned char byte : {0x00, 0x00, 0xFF, 0xFF}) {
        AStream.push_back(byte);
    }
    return true;
}
