#include "PieceTable.h"
#include "ArchiveFixture.h"
#include "Backup.h"
#include "Extract.h"
#include "Job.h"
#include "TestFiles.h"

#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Small pieces and bounds, so that a file of a few hundred KiB takes the large-entry paths.
constexpr std::size_t cPiece = 16 * 1024;
constexpr std::uint64_t cBound = 64 * 1024;

QByteArray bigData() {
    return textBytes(5000) + randomBytes(50000, 7) + textBytes(3000);
}

std::uint32_t le32(const QByteArray& ABytes, qsizetype AAt) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(ABytes[AAt + i])) << (8 * i);
    }
    return value;
}

void put32(QByteArray& ABytes, qsizetype AAt, std::uint32_t AValue) {
    for (int i = 0; i < 4; ++i) {
        ABytes[AAt + i] = static_cast<char>((AValue >> (8 * i)) & 0xFF);
    }
}

// Where the piece table's data starts within an extra-field block; -1 when absent.
qsizetype pieceTableAt(const QByteArray& AExtra) {
    for (qsizetype at = 0; at + 4 <= AExtra.size();) {
        const auto id = static_cast<std::uint16_t>(le32(AExtra, at) & 0xFFFF);
        const auto length = static_cast<qsizetype>(le32(AExtra, at) >> 16);
        if (id == cPieceTableId) {
            return at + 4;
        }
        at += 4 + length;
    }
    return -1;
}

struct TRun {
    QStringList FSkips;
    QString FError;
};

class PieceTable : public ::testing::Test {
protected:
    void SetUp() override {
        putFile(FSource, "grande.dat", FData, 1600000000);
        putFile(FSource, "vizinho.txt", textBytes(50), 1600000000);
        TJobContext context({}, 2);
        TBackup(FSource, FArchive, context, {},
                {.FLargeFile = cBound, .FBlockSize = cPiece, .FWindow = 4})
            .run();
    }

    TRun extract(const QString& AArchive, unsigned AThreads = 2) {
        TRun run;
        TJobContext context({{},
                             {},
                             [&](const QString& AName, const QString& AReason) {
                                 run.FSkips << AName + ": " + AReason;
                             }},
                            AThreads);
        try {
            TExtract(AArchive, FOut, context, cBound).run();
        } catch (const std::exception& AError) {
            run.FError = exceptionMessage(AError);
        }
        return run;
    }

    // The big entry's central extra field and its offset in the archive.
    QByteArray centralExtra(qsizetype& AAt) const {
        const QByteArray bytes = readBytes(FArchive);
        const auto entries = centralEntries(FArchive);
        const TCentralEntry* entry = findEntry(entries, "grande.dat");
        AAt = entry != nullptr ? bytes.lastIndexOf(entry->FExtra) : -1;
        return entry != nullptr ? entry->FExtra : QByteArray();
    }

    std::optional<TPieceTable> table() const {
        qsizetype at = 0;
        const QByteArray extra = centralExtra(at);
        const qsizetype field = pieceTableAt(extra);
        if (field < 0) {
            return std::nullopt;
        }
        const auto length = static_cast<std::size_t>(le32(extra, field - 4) >> 16);
        return parsePieceTable(reinterpret_cast<const unsigned char*>(extra.constData()) + field,
                               length);
    }

    QTemporaryDir FTemp;
    QString FSource = FTemp.path() + "/origem";
    QString FArchive = FTemp.path() + "/a.zip";
    QString FOut = FTemp.path() + "/saida";
    QByteArray FData = bigData();
};

} // namespace

// The big file is written in pieces with a table that fits it, and comes back
// whole on one thread or several.
TEST_F(PieceTable, RoundTrip) {
    const auto pieces = table();
    ASSERT_TRUE(pieces.has_value());
    EXPECT_EQ(pieces->FPieceSize, cPiece);
    EXPECT_EQ(pieces->FCompressed.size(), (FData.size() + cPiece - 1) / cPiece);
    for (const unsigned threads : {1u, 3u}) {
        QDir(FOut).removeRecursively();
        const TRun run = extract(FArchive, threads);
        EXPECT_EQ(run.FError, "");
        EXPECT_TRUE(run.FSkips.isEmpty()) << run.FSkips.join('\n').toStdString();
        EXPECT_EQ(readBytes(FOut + "/grande.dat"), FData) << threads << " threads";
        EXPECT_EQ(readBytes(FOut + "/vizinho.txt"), textBytes(50));
    }
}

// Other tools skip the unknown field and read the entry as one Deflate stream.
TEST_F(PieceTable, OtherToolsAcceptTheArchive) {
    int tried = 0;
    if (!QStandardPaths::findExecutable("unzip").isEmpty()) {
        ++tried;
        QByteArray output;
        EXPECT_EQ(runTool("unzip", {"-tq", FArchive}, {}, &output), 0) << output.toStdString();
        ASSERT_EQ(runTool("unzip", {"-q", FArchive, "-d", FOut + "-unzip"}), 0);
        EXPECT_EQ(readBytes(FOut + "-unzip/grande.dat"), FData);
    }
    if (!QStandardPaths::findExecutable("bsdtar").isEmpty()) {
        ++tried;
        QDir().mkpath(FOut + "-bsdtar");
        ASSERT_EQ(runTool("bsdtar", {"-xf", FArchive, "-C", FOut + "-bsdtar"}), 0);
        EXPECT_EQ(readBytes(FOut + "-bsdtar/grande.dat"), FData);
    }
    if (tried == 0) {
        GTEST_SKIP() << "neither unzip nor bsdtar installed";
    }
}

// An archive of Info-ZIP's zip has no table: its large entries stream through zlib.
TEST_F(PieceTable, ArchivesOfZipStillExtract) {
    if (QStandardPaths::findExecutable("zip").isEmpty()) {
        GTEST_SKIP() << "Info-ZIP zip not installed";
    }
    const QString archive = FTemp.path() + "/zip.zip";
    ASSERT_EQ(runTool("zip", {"-qr", archive, "."}, FSource), 0);
    const TRun run = extract(archive);
    EXPECT_EQ(run.FError, "");
    EXPECT_TRUE(run.FSkips.isEmpty()) << run.FSkips.join('\n').toStdString();
    EXPECT_EQ(readBytes(FOut + "/grande.dat"), FData);
}

struct TDamage {
    const char* FName;
    // Changes the archive bytes, given where the table's data and the entry's data start.
    std::function<void(QByteArray&, qsizetype, qsizetype)> FApply;
};

void PrintTo(const TDamage& ACase, std::ostream* AOut) {
    *AOut << ACase.FName;
}

class PieceTableDamage : public PieceTable, public ::testing::WithParamInterface<TDamage> {};

// A damaged piece or a table that does not fit the entry skips just that entry,
// with the reason of any damaged entry, and leaves nothing at its place.
TEST_P(PieceTableDamage, SkipsTheEntry) {
    qsizetype extraAt = 0;
    const QByteArray extra = centralExtra(extraAt);
    const qsizetype field = pieceTableAt(extra);
    ASSERT_GE(field, 0);
    ASSERT_GE(extraAt, 0);
    QByteArray bytes = readBytes(FArchive);
    // The big entry comes first: its data follows the first local header.
    const qsizetype data = 30 + (le32(bytes, 26) & 0xFFFF) + (le32(bytes, 28) & 0xFFFF);
    GetParam().FApply(bytes, extraAt + field, data);
    writeBytes(FArchive, bytes);

    const TRun run = extract(FArchive);
    EXPECT_EQ(run.FError, "");
    EXPECT_EQ(run.FSkips, QStringList({"grande.dat: não pode ser descompactada (dados corrompidos "
                                       "ou incompletos)"}));
    EXPECT_FALSE(QFileInfo::exists(FOut + "/grande.dat"));
    EXPECT_EQ(readBytes(FOut + "/vizinho.txt"), textBytes(50));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PieceTableDamage,
    ::testing::Values(TDamage{"DamagedPiece",
                              [](QByteArray& ABytes, qsizetype ATable, qsizetype AData) {
                                  // Inside the third piece.
                                  const qsizetype at = AData + le32(ABytes, ATable + 4) +
                                                       le32(ABytes, ATable + 8) + 5;
                                  ABytes[at] = static_cast<char>(ABytes[at] ^ 0x5A);
                              }},
                      TDamage{"SizesDoNotSum",
                              [](QByteArray& ABytes, qsizetype ATable, qsizetype) {
                                  put32(ABytes, ATable + 4, le32(ABytes, ATable + 4) + 1);
                              }},
                      TDamage{"SizesSumButMisplaced",
                              [](QByteArray& ABytes, qsizetype ATable, qsizetype) {
                                  put32(ABytes, ATable + 4, le32(ABytes, ATable + 4) + 3);
                                  put32(ABytes, ATable + 8, le32(ABytes, ATable + 8) - 3);
                              }},
                      TDamage{"TooManyPieces",
                              [](QByteArray& ABytes, qsizetype ATable, qsizetype) {
                                  put32(ABytes, ATable, le32(ABytes, ATable) * 2);
                              }},
                      TDamage{"ZeroPieceSize",
                              [](QByteArray& ABytes, qsizetype ATable, qsizetype) {
                                  put32(ABytes, ATable, 0);
                              }},
                      TDamage{"HugePieceSize", [](QByteArray& ABytes, qsizetype ATable, qsizetype) {
                                  put32(ABytes, ATable, 0xFFFFFFFF);
                              }}));

// A table too long for the 64 KiB extra-field limit is left out rather than cut.
TEST(PieceTableField, EncodesWithinTheExtraFieldLimit) {
    const TPieceTable table{4u << 20, {10, 20, 30}};
    const std::string field = encodePieceTable(table);
    const auto back =
        parsePieceTable(reinterpret_cast<const unsigned char*>(field.data()), field.size());
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->FPieceSize, table.FPieceSize);
    EXPECT_EQ(back->FCompressed, table.FCompressed);
    EXPECT_TRUE(encodePieceTable({4u << 20, std::vector<std::uint32_t>(16400, 1)}).empty());
}
