/*
 * Checks TDeflateScheduler, which reads a list of files and hands out deflated blocks through
 * next(). The first test drains blocks file by file and expects them strictly in input order. For
 * each file it joins the blocks and checks three things: the joined bytes inflate to the file, the
 * per-block CRCs combine to the file's CRC, and the read counts add up to its size. The other two
 * tests check that failures reach the caller: a missing file as error text in the block, and a
 * compressor that cannot start as an exception from next().
 */
#include "DeflateScheduler.h"

#include "ArchiveFixture.h"
#include "Exception.h"
#include "SystemError.h"
#include "TestFiles.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <zlib.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace {

// Inflates a raw stream into a fixed 4 MiB buffer and sets *AEnded only when the stream ends with
// no input left over.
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

// Blocks of several files join into one valid stream per file; CRCs and sizes
// add up; the split costs almost no ratio.
TEST(DeflateScheduler, BlocksJoinIntoOneStreamPerFile) {
    QTemporaryDir folder;
    const std::size_t block = 16 * 1024;
    // The sizes straddle the block size: one byte, ten, exactly one block, and three blocks plus 7
    // bytes.
    const std::vector<QByteArray> contents = {textBytes(20000), randomBytes(1), textBytes(10),
                                              randomBytes(3 * block + 7), QByteArray(block, 'z')};
    std::vector<TDeflateScheduler::TInput> inputs;
    for (std::size_t i = 0; i < contents.size(); ++i) {
        const QString name = QString::number(i);
        putFile(folder.path(), name, contents[i]);
        inputs.push_back({(folder.path() + '/' + name).toStdString(),
                          static_cast<std::uint64_t>(contents[i].size())});
    }
    // With two threads, blocks can be made concurrently, yet next() must still return them grouped
    // by file and in sequence within each file. The FInput check and the joined inflate below
    // verify this.
    TDeflateScheduler deflater(inputs,
                               {.FThreads = 2, .FLargeFile = 0, .FBlockSize = block, .FWindow = 3});
    for (std::size_t i = 0; i < contents.size(); ++i) {
        std::vector<unsigned char> joined;
        std::uint32_t crc = 0;
        std::uint64_t read = 0;
        for (;;) {
            TDeflateBlock piece = deflater.next();
            ASSERT_EQ(piece.FInput, i);
            ASSERT_TRUE(piece.FError.isEmpty());
            joined.insert(joined.end(), piece.FData.begin(), piece.FData.end());
            // crc32_combine needs the length of the second part. Each block's FRead, the count of
            // input bytes it covered, therefore both combines the CRC and sums to the file size.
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
            // Ratio check on the first text: the joined blocks must stay under 2% larger than
            // zlib's one-shot compress2 at level 6. compressBound sizes the buffer, and compress2
            // then sets whole to the actual length.
            uLongf whole = compressBound(static_cast<uLong>(contents[0].size()));
            std::vector<unsigned char> single(whole);
            compress2(single.data(), &whole,
                      reinterpret_cast<const Bytef*>(contents[0].constData()),
                      static_cast<uLong>(contents[0].size()), 6);
            EXPECT_LT(static_cast<double>(joined.size()), static_cast<double>(whole) * 1.02);
        }
    }
}

TEST(DeflateScheduler, ReportsAFileThatCannotBeRead) {
    // Empty options take the defaults. The unreadable path comes back as a block whose FError
    // equals the system's text for ENOENT.
    TDeflateScheduler deflater({{"/nonexistent/arkivo/file", 10}}, {});
    EXPECT_EQ(deflater.next().FError, systemErrorText(ENOENT));
}

// A worker that cannot start its compressor fails the reader instead of leaving
// it waiting. The read runs on its own thread so that a hang fails the test
// rather than stalling it; the deflater is shared so a stuck reader stays valid.
TEST(DeflateScheduler, AWorkerFailureReachesTheReader) {
    QTemporaryDir folder;
    putFile(folder.path(), "a", textBytes(10));
    // A level of 42 is what keeps the compressor from starting in this test.
    const auto deflater = std::make_shared<TDeflateScheduler>(
        std::vector<TDeflateScheduler::TInput>{{(folder.path() + "/a").toStdString(), 10}},
        TDeflateOptions{.FThreads = 2, .FLevel = 42});
    auto read = std::make_shared<std::promise<void>>();
    std::future<void> done = read->get_future();
    // The detached thread holds shared_ptrs to the deflater and the promise, so both stay alive if
    // next() is still blocked when the test returns.
    std::thread([deflater, read] {
        try {
            deflater->next();
            read->set_value();
        } catch (...) {
            read->set_exception(std::current_exception());
        }
    }).detach();
    // Twenty seconds bounds the wait. A ready future holds either a returned block or the thrown
    // exception.
    ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready)
        << "the reader still waits for a block no worker will make";
    try {
        // get() rethrows whatever next() threw; a normal return means a block came out.
        done.get();
        FAIL() << "a block came out of a deflater that cannot compress";
    } catch (const Exception& AError) {
        EXPECT_TRUE(AError.message().startsWith("Não foi possível iniciar a compactação"))
            << AError.what();
    }
}
