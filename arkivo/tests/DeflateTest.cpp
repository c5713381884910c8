#include "Deflate.h"

#include "ArchiveFixture.h"
#include "TestFiles.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <zlib.h>

namespace {

QByteArray inflateRaw(const std::vector<unsigned char>& AData, bool* AEnded) {
    z_stream stream{};
    inflateInit2(&stream, -MAX_WBITS);
    QByteArray out(1 << 22, '\0');
    stream.next_in = const_cast<unsigned char*>(AData.data());
    stream.avail_in = static_cast<uInt>(AData.size());
    stream.next_out = reinterpret_cast<unsigned char*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    *AEnded = inflate(&stream, Z_FINISH) == Z_STREAM_END && stream.avail_in == 0;
    out.resize(static_cast<qsizetype>(stream.total_out));
    inflateEnd(&stream);
    return out;
}

} // namespace

// Blocks of several files, each primed with the data before it, join into one
// valid stream per file; CRCs and sizes add up; the split costs almost no ratio.
TEST(ParallelDeflater, BlocksJoinIntoOneStreamPerFile) {
    QTemporaryDir folder;
    const std::size_t block = 16 * 1024;
    const std::vector<QByteArray> contents = {textBytes(20000), randomBytes(1), textBytes(10),
                                              randomBytes(3 * block + 7), QByteArray(block, 'z')};
    std::vector<TParallelDeflater::TInput> inputs;
    for (std::size_t i = 0; i < contents.size(); ++i) {
        const QString name = QString::number(i);
        putFile(folder.path(), name, contents[i]);
        inputs.push_back({(folder.path() + '/' + name).toStdString(),
                          static_cast<std::uint64_t>(contents[i].size())});
    }
    TParallelDeflater deflater(inputs, 2, 6, block, 3);
    for (std::size_t i = 0; i < contents.size(); ++i) {
        std::vector<unsigned char> joined;
        std::uint32_t crc = 0;
        std::uint64_t read = 0;
        for (;;) {
            TDeflateBlock piece = deflater.next();
            ASSERT_EQ(piece.FInput, i);
            ASSERT_TRUE(piece.FError.empty());
            joined.insert(joined.end(), piece.FData.begin(), piece.FData.end());
            crc = static_cast<std::uint32_t>(
                crc32_combine(crc, piece.FCrc, static_cast<z_off_t>(piece.FRead)));
            read += piece.FRead;
            if (piece.FLast) {
                break;
            }
        }
        bool ended = false;
        EXPECT_EQ(inflateRaw(joined, &ended), contents[i]) << i;
        EXPECT_TRUE(ended);
        EXPECT_EQ(read, static_cast<std::uint64_t>(contents[i].size()));
        EXPECT_EQ(crc, crc32(0, reinterpret_cast<const Bytef*>(contents[i].constData()),
                             static_cast<uInt>(contents[i].size())));
        if (i == 0) {
            uLongf whole = compressBound(static_cast<uLong>(contents[0].size()));
            std::vector<unsigned char> single(whole);
            compress2(single.data(), &whole,
                      reinterpret_cast<const Bytef*>(contents[0].constData()),
                      static_cast<uLong>(contents[0].size()), 6);
            EXPECT_LT(static_cast<double>(joined.size()), static_cast<double>(whole) * 1.02);
        }
    }
}

TEST(ParallelDeflater, ReportsAFileThatCannotBeRead) {
    TParallelDeflater deflater({{"/nonexistent/arkivo/file", 10}}, 2);
    EXPECT_FALSE(deflater.next().FError.empty());
}
