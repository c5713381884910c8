/*
 * Checks the central-directory reader and the overlap finder. A parameterised suite builds
 * TCentralRecord lists from bare offsets and sizes and compares the per-entry flags from
 * overlappingEntries. It passes -1 as the descriptor, so no local header is read from a file. A
 * second test makes real archives with the Info-ZIP tool, once plain and once forced to ZIP64, and
 * reads them back through an open descriptor.
 */
#include "CentralDirectory.h"
#include "ArchiveFixture.h"
#include "TestFiles.h"

#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <vector>

namespace {

// Entries as (local offset, compressed size); without a file to read, each
// local header counts its fixed 30 bytes.
struct TOverlapCase {
    const char* FCase;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> FEntries;
    std::vector<bool> FOverlapping;
};

void PrintTo(const TOverlapCase& ACase, std::ostream* AOut) {
    *AOut << ACase.FCase;
}

class Overlap : public ::testing::TestWithParam<TOverlapCase> {};

} // namespace

// Only the offset and the compressed size are set, and every other record field keeps its default,
// so the expected flags follow from the spans alone.
TEST_P(Overlap, MarksEveryEntryThatSharesBytes) {
    std::vector<TCentralRecord> records;
    for (const auto& [offset, size] : GetParam().FEntries) {
        TCentralRecord record;
        record.FLocalOffset = offset;
        record.FCompressedSize = size;
        records.push_back(record);
    }
    EXPECT_EQ(overlappingEntries(-1, records), GetParam().FOverlapping);
}

// With 30 header bytes per entry, "OutOfOrder" spans 80..120, 0..40 and 45..85. The first and
// third share 80..85, while the middle one touches neither, so the order of the list does not
// decide the result.
INSTANTIATE_TEST_SUITE_P(
    Cases, Overlap,
    ::testing::Values(
        TOverlapCase{"Adjacent", {{0, 10}, {40, 10}, {80, 0}}, {false, false, false}},
        TOverlapCase{"SameBody", {{0, 100}, {0, 100}, {0, 100}}, {true, true, true}},
        TOverlapCase{"Nested", {{0, 100}, {10, 5}}, {true, true}},
        // The short one inside the first is found though a longer one reaches further.
        TOverlapCase{"BehindALongerOne", {{0, 200}, {1, 10}, {2, 0}}, {true, true, true}},
        TOverlapCase{"OutOfOrder", {{80, 10}, {0, 10}, {45, 10}}, {true, false, true}},
        TOverlapCase{"OnlyTheLastTwo", {{0, 10}, {40, 30}, {60, 5}}, {false, true, true}}),
    [](const auto& AInfo) { return std::string(AInfo.param.FCase); });

// Forced ZIP64 records carry the offsets and sizes in their extra fields.
TEST(CentralDirectory, ReadsInfoZipRecordsPlainAndZip64) {
    if (QStandardPaths::findExecutable("zip").isEmpty()) {
        GTEST_SKIP() << "Info-ZIP zip not installed";
    }
    QTemporaryDir folder;
    putFile(folder.path(), "origem/a.txt", textBytes(300));
    putFile(folder.path(), "origem/b.bin", randomBytes(5000));
    // -q alone gives a plain archive; the second pass adds -fz. Each pass writes its own file,
    // named after its option, and the tool runs inside origem so that the stored names are bare.
    for (const QString& option : {QString("-q"), QString("-fz")}) {
        const QString archive = folder.path() + "/z" + option + ".zip";
        ASSERT_EQ(
            runTool("zip", {"-q", option, archive, "a.txt", "b.bin"}, folder.path() + "/origem"),
            0);
        // Unlike the suite above, a real descriptor lets overlappingEntries read each local header
        // from the file.
        const int fd = ::open(QFile::encodeName(archive).constData(), O_RDONLY);
        const auto records = readCentralDirectory(fd);
        ASSERT_TRUE(records) << option.toStdString();
        ASSERT_EQ(records->size(), 2u);
        EXPECT_EQ((*records)[0].FName, "a.txt");
        EXPECT_EQ((*records)[0].FLocalOffset, 0u);
        EXPECT_EQ((*records)[0].FHost, 3);
        // The first entry starts at 0 and its local header comes before its data, so the second
        // entry must start beyond the first body's size.
        EXPECT_GT((*records)[1].FLocalOffset, (*records)[0].FCompressedSize);
        EXPECT_EQ(overlappingEntries(fd, *records), std::vector<bool>({false, false}));
        ::close(fd);
    }
}
