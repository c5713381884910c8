/*
 * Checks that separately deflated pieces concatenate into one raw deflate stream. Each
 * parameterised case cuts a buffer into pieces of a fixed size and deflates them in order with
 * TBufferDeflater at one of four levels, marking only the final piece as last. The joined bytes
 * are then inflated with zlib and compared with the input. A second test gives makeJoinable
 * streams it must refuse and checks they come back unchanged. A third joins TBlockDeflater output,
 * where each piece gets the bytes before it as history.
 */
#include "DeflateJoin.h"

#include "ArchiveFixture.h"
#include "Deflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

namespace {

// Inflates a raw stream; empty unless it ends with a final block and nothing after it.
QByteArray inflateAll(const std::vector<unsigned char>& AData, qsizetype AExpected) {
    z_stream stream{};
    // -MAX_WBITS selects raw deflate, with no zlib header or trailer and the full 32 KiB window.
    inflateInit2(&stream, -MAX_WBITS);
    // One spare byte beyond the expected size lets a stream that decodes to too much show up as a
    // size mismatch instead of being cut to fit.
    QByteArray out(AExpected + 1, '\0');
    stream.next_in = const_cast<unsigned char*>(AData.data());
    stream.avail_in = static_cast<uInt>(AData.size());
    stream.next_out = reinterpret_cast<unsigned char*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    // A single Z_FINISH call has all the input and room for the output. Anything short of
    // Z_STREAM_END with no input left therefore means the bytes are not one complete stream.
    const bool ended = inflate(&stream, Z_FINISH) == Z_STREAM_END && stream.avail_in == 0;
    out.resize(static_cast<qsizetype>(stream.total_out));
    inflateEnd(&stream);
    return ended ? out : QByteArray("<not one stream>");
}

struct TJoinCase {
    const char* FName;
    QByteArray FData;
    int FPiece; // bytes per piece
};

void PrintTo(const TJoinCase& ACase, std::ostream* AOut) {
    *AOut << ACase.FName;
}

// Every kind of block libdeflate writes (stored, fixed, dynamic, at any bit
// offset) at the levels that choose them differently.
class DeflateJoin : public ::testing::TestWithParam<std::tuple<TJoinCase, int>> {};

} // namespace

TEST_P(DeflateJoin, LibdeflatePiecesJoinIntoOneStream) {
    const auto& [param, level] = GetParam();
    TBufferDeflater deflater(level);
    std::vector<unsigned char> joined;
    const auto* data = reinterpret_cast<const unsigned char*>(param.FData.constData());
    const auto size = static_cast<std::size_t>(param.FData.size());
    std::size_t at = 0;
    // A do-while runs at least once, so even an empty buffer would produce one piece, marked last.
    do {
        // The final piece is whatever remains. For example, "Zeros" has 200000 bytes in pieces of
        // 65536: three full pieces and a last one of 3392 bytes.
        const std::size_t length = std::min<std::size_t>(param.FPiece, size - at);
        const bool last = at + length == size;
        std::vector<unsigned char> piece;
        ASSERT_TRUE(deflater.deflatePiece(data + at, length, last, piece)) << "at " << at;
        joined.insert(joined.end(), piece.begin(), piece.end());
        at += length;
    } while (at < size);
    // The expected size bounds inflateAll's output, so extra decoded bytes also fail this
    // comparison.
    EXPECT_TRUE(inflateAll(joined, param.FData.size()) == param.FData);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, DeflateJoin,
    ::testing::Combine(
        ::testing::Values(
            TJoinCase{"Text", textBytes(20000), 100000},
            TJoinCase{"Random", randomBytes(300000, 4), 70000},
            TJoinCase{"Zeros", QByteArray(200000, '\0'), 65536},
            TJoinCase{"TinyPieces", textBytes(40), 1}, TJoinCase{"ShortPieces", textBytes(300), 7},
            TJoinCase{"Mixed", textBytes(3000) + randomBytes(50000, 6) + textBytes(3000), 40000}),
        ::testing::Values(1, 5, 7, 12)),
    [](const auto& AInfo) {
        // Names read like TextLevel7, from the case name and the level.
        return std::string(std::get<0>(AInfo.param).FName) + "Level" +
               std::to_string(std::get<1>(AInfo.param));
    });

// What cannot be walked to its end is left as it is.
TEST(DeflateJoinRefuses, DamagedOrTruncatedStreams) {
    TBufferDeflater deflater(7);
    const QByteArray text = textBytes(3000);
    std::vector<unsigned char> whole;
    ASSERT_TRUE(deflater.deflatePiece(reinterpret_cast<const unsigned char*>(text.constData()),
                                      static_cast<std::size_t>(text.size()), true, whole));
    // The four refusals are an empty stream, a stream cut three bytes short, a whole stream given
    // a trailing byte below, and bytes that are not deflate data.
    std::vector<std::vector<unsigned char>> bad = {
        {},
        std::vector<unsigned char>(whole.begin(), whole.end() - 3),
        whole,
        {0xFF, 0xFF, 0xFF, 0xFF}};
    bad[2].push_back(0); // a byte after the end
    for (auto& stream : bad) {
        // The copy lets the test check that a refused stream is not modified in place.
        const auto before = stream;
        EXPECT_FALSE(makeJoinable(stream)) << stream.size();
        EXPECT_EQ(stream, before);
    }
}

// zlib's blocks, each primed with the 32 KiB before it, join the same way.
TEST(DeflateJoinZlib, PrimedBlocksJoinIntoOneStream) {
    const QByteArray data = textBytes(5000) + randomBytes(40000, 2) + textBytes(5000);
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.constData());
    const auto size = static_cast<std::size_t>(data.size());
    constexpr std::size_t cPiece = 50000;
    TBlockDeflater deflater(6);
    std::vector<unsigned char> joined;
    for (std::size_t at = 0; at < size; at += cPiece) {
        // Each later piece gets up to 32 KiB before it, the whole deflate window, so matches can
        // reach back across the cut; the first piece has no history. With 50000-byte pieces, the
        // second piece starts at 50000 and is given 32768 bytes starting at 17232.
        const std::size_t primed = std::min<std::size_t>(at, 32 * 1024);
        const std::size_t length = std::min(cPiece, size - at);
        std::vector<unsigned char> piece;
        deflater.deflate(bytes + at - primed, primed, bytes + at, length, at + length == size,
                         piece);
        joined.insert(joined.end(), piece.begin(), piece.end());
    }
    EXPECT_TRUE(inflateAll(joined, data.size()) == data);
}
