/*
 * Checks the zlib helpers in both directions. pyxZlibCompress must give the same bytes as zlib's
 * compress2 at levels 1 and 6. pyxZlibInflate must return the original for the exact declared
 * size. It must throw TPyxZlibError for wrong or out-of-range sizes, for input that is not
 * compressed, and for cut or empty streams. Separate tests cover a stream without its trailing
 * checksum and a compression bomb, which is refused as soon as its output passes the declared
 * size.
 */
#include "PyxZlib.h"

#include <gtest/gtest.h>

#include <zlib.h>

namespace {

const std::string cDocument = "<?xml version=\"1.0\"?><pyx-xml-pedido>dados</pyx-xml-pedido>";

TEST(PyxZlib, InflatesWhatItCompressedAtEitherLevel) {
    // zlib maps Z_DEFAULT_COMPRESSION to level 6, so this loop covers the same two levels as the
    // comparison test below.
    for (const int level : {1, Z_DEFAULT_COMPRESSION}) {
        const std::string compressed = pyxZlibCompress(cDocument, level);
        // 0x78 is the first header byte of a zlib stream that uses deflate with a 32 KiB window,
        // so the output is zlib-wrapped rather than raw deflate or gzip.
        EXPECT_EQ(static_cast<unsigned char>(compressed[0]), 0x78u);
        EXPECT_EQ(pyxZlibInflate(compressed, static_cast<long long>(cDocument.size())), cDocument);
    }
}

TEST(PyxZlib, CompressesAsZlibDoesAtTheSameLevel) {
    const std::string large(100000, 'x');
    for (const int level : {1, 6}) {
        // compressBound is zlib's worst-case output size; compress2 overwrites size with the real
        // length, which the resize below keeps.
        uLongf size = compressBound(large.size());
        std::string reference(size, '\0');
        compress2(reinterpret_cast<Bytef*>(reference.data()), &size,
                  reinterpret_cast<const Bytef*>(large.data()), large.size(), level);
        reference.resize(size);
        // Level 6 reaches the helper as Z_DEFAULT_COMPRESSION, so matching compress2 at 6 shows
        // the default resolves to the same compressor settings.
        EXPECT_EQ(pyxZlibCompress(large, level == 6 ? Z_DEFAULT_COMPRESSION : 1), reference);
    }
}

// One refused input: FName becomes the generated test's suffix, FData is the body handed to
// inflate and FDeclared the size claimed for it.
struct TRefusedCase {
    const char* FName;
    std::string FData;
    long long FDeclared;
};

class RefusedBody : public ::testing::TestWithParam<TRefusedCase> {};

TEST_P(RefusedBody, IsRefused) {
    EXPECT_THROW(pyxZlibInflate(GetParam().FData, GetParam().FDeclared), TPyxZlibError);
}

// Built during static initialisation, before the suite below reads it, so every case shares one
// level-1 stream of cDocument.
const std::string cCompressed = pyxZlibCompress(cDocument, 1);
const long long cSize = static_cast<long long>(cDocument.size());

INSTANTIATE_TEST_SUITE_P(
    Bodies, RefusedBody,
    ::testing::Values(TRefusedCase{"zero", cCompressed, 0},
                      TRefusedCase{"negative", cCompressed, -1},
                      TRefusedCase{"moreThanItHolds", cCompressed, cSize + 1},
                      TRefusedCase{"lessThanItHolds", cCompressed, cSize - 1},
                      TRefusedCase{"plain", cDocument, cSize},
                      TRefusedCase{"truncated", cCompressed.substr(0, cCompressed.size() / 2),
                                   cSize},
                      TRefusedCase{"empty", std::string(), 1},
                      TRefusedCase{"aboveTheLimit", cCompressed, cMaxInflatedBytes + 1}),
    [](const auto& AInfo) { return std::string(AInfo.param.FName); });

// The last 4 bytes of a zlib stream are its Adler-32 trailer; without them inflate still succeeds
// once all cSize bytes have come out.
TEST(PyxZlib, TakesAStreamWithoutItsChecksumWhenTheDeclaredBytesAreThere) {
    EXPECT_EQ(pyxZlibInflate(cCompressed.substr(0, cCompressed.size() - 4), cSize), cDocument);
}

TEST(PyxZlib, StopsABombOneBytePastWhatItDeclared) {
    // 32 MiB of zeros in about 32 KiB: refused after 1 KiB and one byte of output.
    const std::string bomb = pyxZlibCompress(std::string(32u << 20, '\0'), 1);
    try {
        // Declared 1024, so the inflater must stop when output reaches 1025 bytes rather than
        // expanding all 32 MiB.
        pyxZlibInflate(bomb, 1024);
        FAIL();
    } catch (const TPyxZlibError& AError) {
        EXPECT_EQ(AError.message(),
                  QStringLiteral("Dados descompactados maiores que o declarado de 1024 bytes"));
    }
    // The limit itself is inclusive: declaring exactly cMaxInflatedBytes inflates in full, while
    // cMaxInflatedBytes + 1 is refused in the suite above.
    EXPECT_EQ(
        pyxZlibInflate(pyxZlibCompress(std::string(cMaxInflatedBytes, 'z'), 1), cMaxInflatedBytes)
            .size(),
        static_cast<std::size_t>(cMaxInflatedBytes));
}

} // namespace
