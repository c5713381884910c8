/*
 * Exercises extraction end to end through TJobRecord::run with opExtract, using archives built by
 * TArchiveMaker and libzip calls. The fixture keeps the archive and a three-level destination
 * inside one temporary folder, so tests can compare the whole tree below it. The tests cover
 * hostile names, links and encryption, damaged and unreadable archives, names at the length limit,
 * name encodings and destination failures. A parameterised suite checks safeEntryPath, which turns
 * an entry name into path segments, or into nullopt when the name would leave the destination.
 */
#include "Extract.h"
#include "ArchiveFixture.h"
#include "ArchiveMaker.h"
#include "JobRunner.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

namespace {

class Extract : public ::testing::Test {
protected:
    QTemporaryDir FTemp;
    // Members initialise in declaration order, so FTemp exists before its path is used here and in
    // FOut.
    QString FArchive = FTemp.path() + "/a.zip";
    QString FOut = FTemp.path() + "/destino/mais/fundo";

    // Each call runs a fresh record, so FError and FTotals describe that run alone.
    TJobRecord extract() {
        TJobRecord record;
        record.run(TOperation::opExtract, FArchive, FOut);
        return record;
    }
};

} // namespace

// Entries that would land outside the destination, links and encrypted entries
// are skipped; the others are written, and the job ends well.
TEST_F(Extract, HostileEntriesAreSkipped) {
    // The destination is made first so that the link "elo" can be planted inside it, pointing at a
    // sibling folder outside.
    QDir().mkpath(FOut);
    const QString outside = FTemp.path() + "/fora";
    QDir().mkpath(outside);
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(),
                        QFile::encodeName(FOut + "/elo").constData()),
              0);
    TArchiveMaker maker(FArchive);
    maker.add("../../../escape.txt", "x");
    maker.add("/tmp/arkivo-absoluto.txt", "x");
    maker.add("C:/drive.txt", "x");
    maker.add("a/../../../b.txt", "x");
    // Setting the DOS host on this entry makes its backslashes separators, so it climbs out just
    // like the slash form above.
    const zip_int64_t dos = maker.add("a\\..\\..\\..\\c.txt", "x");
    zip_file_set_external_attributes(maker.zip(), static_cast<zip_uint64_t>(dos), 0, ZIP_OPSYS_DOS,
                                     0);
    maker.add("elo/por-link.txt", "x");
    // Mode 0120777 marks a symbolic link, whose body is the target path.
    maker.add("link", "/etc/passwd", ZIP_CM_STORE, 0120777);
    const zip_int64_t secret = maker.add("secreto.txt", "segredo", ZIP_CM_DEFLATE);
    zip_file_set_encryption(maker.zip(), static_cast<zip_uint64_t>(secret), ZIP_EM_TRAD_PKWARE,
                            "senha");
    maker.add("ok/../bom.txt", "bom", ZIP_CM_DEFLATE);
    // A directory entry with mode 040755 must still create its folder, as checked below.
    maker.add("pasta/", {}, ZIP_CM_STORE, 040755);
    ASSERT_TRUE(maker.close());

    const TJobRecord record = extract();
    EXPECT_EQ(record.FError, "");
    // The skips do not stop progress: the last recorded total still reaches 100.
    EXPECT_EQ(record.FTotals.back(), 100);
    // Only the archive and bom.txt end up as files anywhere below the temporary folder, since
    // "ok/.." collapses to the destination itself. Nothing reached "fora" through the link.
    EXPECT_EQ(filesBelow(FTemp.path()), QStringList({"a.zip", "destino/mais/fundo/bom.txt"}));
    EXPECT_TRUE(QFileInfo(FOut + "/pasta").isDir());
    EXPECT_FALSE(QFileInfo(FOut + "/link").exists());
    EXPECT_FALSE(QFile::exists("/tmp/arkivo-absoluto.txt"));
}

// A damaged entry leaves the file at its place as it was; an intact one replaces its file.
TEST_F(Extract, DamagedEntryIsSkippedAndExistingFilesReplaced) {
    TArchiveMaker maker(FArchive);
    maker.add("ruim.txt", textBytes(2000), ZIP_CM_DEFLATE);
    maker.add("bom.txt", "novo", ZIP_CM_STORE);
    ASSERT_TRUE(maker.close());
    QByteArray bytes = readBytes(FArchive);
    // The expectations below need offset 200 to lie in the first entry's compressed data, leaving
    // the stored bom.txt intact.
    bytes[200] = static_cast<char>(bytes[200] ^ 0x55);
    writeBytes(FArchive, bytes);
    putFile(FOut, "ruim.txt", "antigo");
    putFile(FOut, "bom.txt", "antigo");

    EXPECT_EQ(extract().FError, "");
    EXPECT_EQ(readBytes(FOut + "/ruim.txt"), "antigo");
    EXPECT_EQ(readBytes(FOut + "/bom.txt"), "novo");
    // Exactly two files, hidden ones included, shows that no temporary file was left from the
    // refused entry.
    EXPECT_EQ(QDir(FOut).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

// A name near the system's 255-byte limit still finds room for its temporary file.
TEST_F(Extract, NamesAtTheLengthLimit) {
    // This name is 251 + 4 = 255 bytes. The two-byte name below is 1 + 125·2 + 3 = 254 bytes, so
    // both sit at or next to the limit.
    const std::string ascii = std::string(251, 'n') + ".txt";
    std::string twoByte = "a";
    for (int i = 0; i < 125; ++i) {
        twoByte += "\xC3\xA7";
    }
    twoByte += ".xm";
    TArchiveMaker maker(FArchive);
    maker.add(ascii.c_str(), "longo");
    maker.add(twoByte.c_str(), "cedilhas");
    ASSERT_TRUE(maker.close());

    EXPECT_EQ(extract().FError, "");
    EXPECT_EQ(readBytes(FOut + '/' + QString::fromStdString(ascii)), "longo");
    EXPECT_EQ(readBytes(FOut + '/' + QString::fromStdString(twoByte)), "cedilhas");
    EXPECT_EQ(QDir(FOut).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

TEST_F(Extract, ArchivesThatCannotBeReadFailTheJob) {
    // The first run has no archive at all, and it must not create one either.
    EXPECT_NE(extract().FError, "") << "missing archive";
    EXPECT_FALSE(QFile::exists(FArchive));

    writeBytes(FArchive, "isto não é um arquivo zip, só texto comum");
    EXPECT_NE(extract().FError, "") << "not a ZIP archive";

    TArchiveMaker maker(FArchive);
    maker.add("a.txt", textBytes(100), ZIP_CM_DEFLATE);
    ASSERT_TRUE(maker.close());
    writeBytes(FArchive, readBytes(FArchive).left(300));
    EXPECT_NE(extract().FError, "") << "truncated archive";
    // None of the failing runs leaves anything in the destination.
    EXPECT_TRUE(filesBelow(FOut).isEmpty());
}

// Unflagged names are code page 437, unless they are UTF-8 as Info-ZIP writes them on Linux.
TEST_F(Extract, NameEncodings) {
    TArchiveMaker maker(FArchive);
    // The CP437 form writes the name unflagged, RAW writes the bytes as given without the flag,
    // and UTF_8 sets general-purpose bit 11 (0x0800). The flag checks below confirm the first and
    // third.
    maker.add("a\x87\xa0o.txt", "1", ZIP_CM_STORE, 0100644, ZIP_FL_ENC_CP437);
    maker.add("utf-8 sem marca \xc3\xa7.txt", "2", ZIP_CM_STORE, 0100644, ZIP_FL_ENC_RAW);
    maker.add("marcado \xc3\xa7.txt", "3", ZIP_CM_STORE, 0100644, ZIP_FL_ENC_UTF_8);
    ASSERT_TRUE(maker.close());
    const auto entries = centralEntries(FArchive);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].FFlags & 0x0800, 0);
    EXPECT_NE(entries[2].FFlags & 0x0800, 0);
    EXPECT_EQ(extract().FError, "");
    EXPECT_EQ(filesBelow(FOut),
              QStringList({"açáo.txt", "marcado ç.txt", "utf-8 sem marca ç.txt"}));
}

struct TEntryPathCase {
    const char* FName;
    bool FDos;
    // nullopt means the name is rejected; otherwise the field holds the segments the entry is
    // written under.
    std::optional<std::vector<std::string>> FSegments;
};

class SafeEntryPath : public ::testing::TestWithParam<TEntryPathCase> {};

TEST_P(SafeEntryPath, NormalisesInsideAndRejectsOutside) {
    EXPECT_EQ(safeEntryPath(GetParam().FName, GetParam().FDos), GetParam().FSegments);
}

using TSegments = std::vector<std::string>;
// Worked case: "a\\..\\..\\b" with FDos splits into a, .., .., b. The first .. cancels a, and the
// second would climb above the destination, so the result is nullopt. Without FDos a backslash is
// plain text, as "..\\x" shows. A drive prefix such as "c:" is rejected either way.
INSTANTIATE_TEST_SUITE_P(
    Cases, SafeEntryPath,
    ::testing::Values(
        TEntryPathCase{"a/./b//c", false, TSegments{"a", "b", "c"}},
        TEntryPathCase{"a/../b", false, TSegments{"b"}},
        // A backslash separates only in names made on DOS and Windows.
        TEntryPathCase{"a\\b", true, TSegments{"a", "b"}},
        TEntryPathCase{"a\\b", false, TSegments{"a\\b"}},
        TEntryPathCase{"..\\x", false, TSegments{"..\\x"}},
        TEntryPathCase{"\\a", false, TSegments{"\\a"}}, TEntryPathCase{"\\a", true, std::nullopt},
        TEntryPathCase{"a\\..\\..\\b", true, std::nullopt}, TEntryPathCase{"", false, std::nullopt},
        TEntryPathCase{"/a", false, std::nullopt}, TEntryPathCase{"..", false, std::nullopt},
        TEntryPathCase{"a/../..", false, std::nullopt}, TEntryPathCase{"c:x", false, std::nullopt},
        TEntryPathCase{"Z:/x", false, std::nullopt},
        TEntryPathCase{"a/../../b", false, std::nullopt}));

// An unwritable destination or a path past the system's limit is the
// destination's failure: the job stops instead of skipping every entry.
TEST_F(Extract, DestinationFailuresStopTheJob) {
    TArchiveMaker maker(FArchive);
    maker.add((std::string(200, 'n') + ".txt").c_str(), "x");
    ASSERT_TRUE(maker.close());

    QDir().mkpath(FOut);
    openToEveryone(FTemp.path());
    // FOut loses its write bits. The job, run through runUnprivileged, must then fail with a write
    // error naming the entry's path under FOut, instead of skipping the entry.
    QFile::setPermissions(FOut,
                          QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
    EXPECT_TRUE(runUnprivileged([this] {
        return extract().FError.startsWith("Não foi possível gravar \"" + FOut + "/nnn");
    }));
    // Write permission comes back for the owner, so the temporary folder can be removed and the
    // deep path built beside it.
    QFile::setPermissions(FOut, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    // A destination just short of PATH_MAX, made a folder at a time.
    QString deep = FTemp.path();
    // Folders of up to 200 characters are added until the path is 4000 long, each created on its
    // own. With the 204-byte entry name, the full path reaches about 4205 bytes, past PATH_MAX, so
    // the job must report ENAMETOOLONG.
    while (deep.size() < 4000) {
        deep += '/' + QString(std::min<qsizetype>(200, 4000 - deep.size()), 'p');
        ASSERT_TRUE(QDir().mkdir(deep));
    }
    TJobRecord record;
    record.run(TOperation::opExtract, FArchive, deep);
    EXPECT_TRUE(record.FError.startsWith("Não foi possível gravar \"" + deep + "/nnn"))
        << record.FError.toStdString();
    EXPECT_TRUE(record.FError.endsWith(QString::fromLocal8Bit(std::strerror(ENAMETOOLONG))));
}
