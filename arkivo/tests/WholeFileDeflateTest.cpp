/*
 * Backs up generated files with small deflate bounds and checks the archive with Info-ZIP's unzip
 * and with arkivo's own extraction. Sizes fall on each side of the block bound and the large-file
 * bound. Archives made with different thread counts and memory limits are compared byte for byte.
 * The CRC-32 helper is checked against zlib's, and the buffer deflater's choice to store or
 * deflate is tested on data laid out around its sample points. Helpers build the options and the
 * test data, and wrap a backup so that an exception comes back as its message.
 */
#include "ArchiveFixture.h"
#include "Backup.h"
#include "Deflate.h"
#include "JobRunner.h"
#include "TestFiles.h"

#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <zlib.h>

namespace {

// Small bounds, so that every path of the scheduler shows on small files.
constexpr std::size_t cBlock = 16 * 1024;
constexpr std::uint64_t cLarge = 64 * 1024;

// Memory defaults to 256 KiB. The determinism test passes 0 and 100000 to change how far the work
// may run ahead.
TDeflateOptions smallBounds(std::uint64_t AMemory = 256 * 1024) {
    return {.FLargeFile = cLarge, .FMemory = AMemory, .FBlockSize = cBlock, .FWindow = 4};
}

// Asks textBytes for ASize / 40 + 1 and cuts the result to exactly ASize bytes, so sizes land
// exactly on the bounds. A size of 0 gives an empty array.
QByteArray textOfSize(int ASize) {
    QByteArray text = textBytes(ASize / 40 + 1);
    text.truncate(ASize);
    return text;
}

// Returns an empty string on success and the exception's message otherwise, so ASSERT_EQ against
// "" shows the reason when a backup fails.
QString backUp(const QString& ASource, const QString& AArchive, unsigned AThreads,
               const TDeflateOptions& AOptions) {
    TJobContext context({}, AThreads);
    try {
        TBackup(ASource, AArchive, context, {}, AOptions).run();
    } catch (const std::exception& AError) {
        return exceptionMessage(AError);
    }
    return {};
}

bool haveInfoZip() {
    return !QStandardPaths::findExecutable("unzip").isEmpty();
}

struct TSizeCase {
    const char* FName;
    int FSize;
    bool FRandom;
};

// Lets GoogleTest print a case by its name instead of its raw bytes.
void PrintTo(const TSizeCase& ACase, std::ostream* AOut) {
    *AOut << ACase.FName;
}

// Each test gets its own temporary directory, and the source, archive and output paths all sit
// inside it.
class WholeFileSizes : public ::testing::TestWithParam<TSizeCase> {
protected:
    QTemporaryDir FTemp;
    QString FSource = FTemp.path() + "/origem";
    QString FArchive = FTemp.path() + "/a.zip";
    QString FOut = FTemp.path() + "/saida";
};

} // namespace

// Each size comes back unchanged through unzip and through arkivo, on the
// whole-file path up to the bound and on the joined zlib blocks above it;
// random data is stored, text deflated.
TEST_P(WholeFileSizes, RoundTripThroughUnzip) {
    if (!haveInfoZip()) {
        GTEST_SKIP() << "Info-ZIP unzip not installed";
    }
    const TSizeCase& param = GetParam();
    const QByteArray data = param.FRandom ? randomBytes(param.FSize, 5) : textOfSize(param.FSize);
    // A fixed modification time keeps the entry headers equal from run to run.
    putFile(FSource, "dados", data, 1600000000);
    // A second file that sorts after the one under test shows that its entry did not damage what
    // follows it.
    putFile(FSource, "vizinho.txt", textBytes(50), 1600000000);
    ASSERT_EQ(backUp(FSource, FArchive, 2, smallBounds()), "");

    QByteArray output;
    // -tq tests every entry quietly, and the captured output is printed if the check fails.
    ASSERT_EQ(runTool("unzip", {"-tq", FArchive}, {}, &output), 0) << output.toStdString();
    ASSERT_EQ(runTool("unzip", {"-q", FArchive, "-d", FOut}), 0);
    EXPECT_TRUE(readBytes(FOut + "/dados") == data);
    EXPECT_EQ(readBytes(FOut + "/vizinho.txt"), textBytes(50));

    const auto entries = centralEntries(FArchive);
    const auto* entry = findEntry(entries, "dados");
    ASSERT_TRUE(entry);
    // Method 0 means stored and 8 means deflated. Text shorter than 1000 bytes is left unchecked.
    if (param.FRandom || param.FSize == 0) {
        EXPECT_EQ(entry->FMethod, 0);
    } else if (param.FSize >= 1000) {
        EXPECT_EQ(entry->FMethod, 8);
    }

    // Clears unzip's output so that arkivo's own extraction is checked in an empty folder.
    QDir(FOut).removeRecursively();
    TJobRecord extract;
    extract.run(TOperation::opExtract, FArchive, FOut);
    ASSERT_EQ(extract.FError, "");
    EXPECT_TRUE(readBytes(FOut + "/dados") == data);
}

// Each bound is tried one byte below, exactly at and one byte above. Three large blocks plus five
// bytes are tried too, as is random data at and above the large bound.
INSTANTIATE_TEST_SUITE_P(AroundTheBounds, WholeFileSizes,
                         ::testing::Values(TSizeCase{"Empty", 0, false},
                                           TSizeCase{"OneByte", 1, false},
                                           TSizeCase{"OneRandomByte", 1, true},
                                           TSizeCase{"BlockLess1", int(cBlock) - 1, false},
                                           TSizeCase{"Block", int(cBlock), false},
                                           TSizeCase{"BlockPlus1", int(cBlock) + 1, false},
                                           TSizeCase{"LargeLess1", int(cLarge) - 1, false},
                                           TSizeCase{"Large", int(cLarge), false},
                                           TSizeCase{"LargePlus1", int(cLarge) + 1, false},
                                           TSizeCase{"LargePlus1Random", int(cLarge) + 1, true},
                                           TSizeCase{"ThreeLarge", 3 * int(cLarge) + 5, false},
                                           TSizeCase{"LargeRandom", int(cLarge), true}),
                         [](const auto& AInfo) { return std::string(AInfo.param.FName); });

// The archive depends on the files alone: entries in walk (name) order and the
// same bytes whatever the thread count and however much memory lets the
// scheduler run ahead of the writer, largest first or in order.
TEST(WholeFileDeflate, ArchiveIsTheSameWhateverTheSchedule) {
    QTemporaryDir temp;
    const QString source = temp.path() + "/origem";
    const QList<std::pair<QString, QByteArray>> files = {
        {"a.txt", textOfSize(300)},
        {"b/grande.txt", textOfSize(5 * int(cLarge))},
        {"b/medio.txt", textOfSize(int(cLarge))},
        {"c.bin", randomBytes(40000, 9)},
        {"d.txt", textOfSize(int(cLarge) - 7)},
        {"e.txt", textOfSize(20000)},
        {"f/g.txt", textOfSize(3 * int(cBlock) + 1)}};
    for (const auto& [name, data] : files) {
        putFile(source, name, data, 1600000000);
    }
    struct TRun {
        unsigned FThreads;
        std::uint64_t FMemory;
    };
    QByteArray first;
    // The first run is the reference for every later run. A memory limit of 0 or 100000 bytes
    // leaves little room to run ahead, while 1 GiB leaves a lot.
    for (const TRun run : {TRun{1, 1u << 30}, TRun{2, 0}, TRun{2, 1u << 30}, TRun{3, 100000}}) {
        const QString archive =
            temp.path() + QStringLiteral("/a%1-%2.zip").arg(run.FThreads).arg(run.FMemory);
        ASSERT_EQ(backUp(source, archive, run.FThreads, smallBounds(run.FMemory)), "");
        const QByteArray bytes = readBytes(archive);
        // Only the reference run checks names. The list above is already in walk order, with each
        // directory's files sorted in among the top-level names.
        if (first.isEmpty()) {
            first = bytes;
            QList<QByteArray> names;
            for (const auto& entry : centralEntries(archive)) {
                names << entry.FName;
            }
            QList<QByteArray> expected;
            for (const auto& file : files) {
                expected << file.first.toUtf8();
            }
            EXPECT_EQ(names, expected);
        } else {
            EXPECT_TRUE(bytes == first) << run.FThreads << " threads, " << run.FMemory << " bytes";
        }
    }
}

// libdeflate's CRC-32 is zlib's, continued across pieces at any alignment.
TEST(WholeFileDeflate, Crc32AgreesWithZlib) {
    // Just over 1 MiB, plus the same bytes shifted by 3, so the pieces start at different
    // alignments.
    const QByteArray random = randomBytes((1 << 20) + 13, 3);
    for (const QByteArray& buffer : {QByteArray(), QByteArray("a"), QByteArray("123456789"),
                                     textBytes(1000), random, random.mid(3)}) {
        const auto* data = reinterpret_cast<const unsigned char*>(buffer.constData());
        const auto size = static_cast<std::size_t>(buffer.size());
        const auto zlib = static_cast<std::uint32_t>(crc32(0, data, static_cast<uInt>(size)));
        EXPECT_EQ(crc32Of(data, size), zlib) << size;
        // The CRC of the first half is passed in as the start value for the second half; 9 bytes
        // split into 4 and 5.
        const std::size_t half = size / 2;
        EXPECT_EQ(crc32Of(data + half, size - half, crc32Of(data, half)), zlib) << size;
    }
    // 0xCBF43926 is the standard CRC-32 check value for the ASCII digits 1 to 9.
    EXPECT_EQ(crc32Of(reinterpret_cast<const unsigned char*>("123456789"), 9), 0xCBF43926u);
}

// Large files are sampled before the full pass: data that shrinks nowhere at the
// sampled points is stored without it; any point that shrinks makes it deflated.
TEST(WholeFileDeflate, SamplesDecideOnlyWhenNothingShrinks) {
    // Twice TBufferDeflater::cSampleFrom, so every case is well past that size.
    const int size = 2 * int(TBufferDeflater::cSampleFrom);
    QByteArray textInTheMiddle = randomBytes(size, 11);
    // Random at both ends, with text over the middle half, from size / 4 to 3 * size / 4.
    textInTheMiddle.replace(size / 4, size / 2, textOfSize(size / 2));
    // Mostly text, but random where the samples fall: stored, the price of sampling.
    const int sample = int(TBufferDeflater::cSample);
    QByteArray randomAtTheSamples = textOfSize(size);
    // Random pieces of cSample bytes at the start, the centre and the end, each with its own seed.
    for (const int at : {0, (size - sample) / 2, size - sample}) {
        randomAtTheSamples.replace(at, sample, randomBytes(sample, at + 1));
    }
    const struct {
        const char* FName;
        QByteArray FData;
        bool FDeflated;
    } cases[] = {
        {"random", randomBytes(size, 7), false},
        {"text", textOfSize(size), true},
        {"text in the middle", textInTheMiddle, true},
        {"random at the samples", randomAtTheSamples, false},
    };
    TBufferDeflater deflater(7);
    for (const auto& test : cases) {
        // Each case gets fresh buffers. The return value of deflate says whether the data came out
        // deflated.
        std::vector<unsigned char> output;
        std::vector<unsigned char> scratch;
        EXPECT_EQ(deflater.deflate(reinterpret_cast<const unsigned char*>(test.FData.constData()),
                                   static_cast<std::size_t>(test.FData.size()), output, scratch),
                  test.FDeflated)
            << test.FName;
    }
}
