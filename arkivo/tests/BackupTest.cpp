/*
 * Tests the backup job against a small fixture tree. They check which names get stored, the entry
 * headers, round trips through extraction, updates of an existing archive, failure and cancel
 * paths, metadata refusals, progress reports and spilling of large entries. Most tests run a job
 * through TJobRecord and read its error text, progress and item lists. Some then inspect the
 * archive bytes with centralEntries.
 */
#include "Backup.h"
#include "ArchiveFixture.h"
#include "JobRunner.h"
#include "TestFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class Backup : public ::testing::Test {
protected:
    QTemporaryDir FTemp;
    QString FSource = FTemp.path() + "/origem";
    // The archive's folders do not exist yet, so the backup must create copias/novo.
    QString FArchive = FTemp.path() + "/copias/novo/b.zip";
    QString FOut = FTemp.path() + "/saida";

    // Four visible files with fixed mtimes, plus a hidden file, a hidden folder and an empty
    // folder. The hidden items and the empty folder are expected to be left out.
    void SetUp() override {
        putFile(FSource, "raiz.txt", textBytes(50), 1600000001);
        putFile(FSource, "sub/relatório ação.txt", textBytes(3000), 1600000003);
        putFile(FSource, "sub/deep/er/vazio.txt", {}, 1600000005);
        putFile(FSource, "sub/ruido.bin", randomBytes(70000), 1600000007);
        putFile(FSource, ".oculto", "x");
        putFile(FSource, ".pasta/dentro.txt", "y");
        QDir().mkpath(FSource + "/pasta-vazia");
        ::chmod(QFile::encodeName(FSource + "/raiz.txt").constData(), 0750);
    }

    // A fresh record on each call; tests read its FError, FTotals and FItems.
    TJobRecord backup() {
        TJobRecord record;
        record.run(TOperation::opBackup, FSource, FArchive);
        return record;
    }
};

// This process's open descriptors that lead to a spill file of the entry sources.
QStringList openSpillFiles() {
    // readlink does not end the text with a NUL, so only its n bytes are used. A failed readlink
    // gives -1 and an empty name.
    QStringList spills;
    QDirIterator it("/proc/self/fd", QDir::System | QDir::Files | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        char target[4096];
        const ssize_t n =
            ::readlink(QFile::encodeName(it.next()).constData(), target, sizeof target);
        const QString link = QFile::decodeName(QByteArray(target, n > 0 ? int(n) : 0));
        if (link.contains(".arkivo-spill")) {
            spills << link;
        }
    }
    return spills;
}

// Metadata calls refused the way libzip refuses one.
int refuse(zip_t* AZip) {
    // The error is set on the archive itself, so the job reports zipErrorText(ZIP_ER_INVAL).
    zip_error_set(zip_get_error(AZip), ZIP_ER_INVAL, 0);
    return -1;
}
int refuseMtime(zip_t* AZip, zip_uint64_t, time_t, zip_flags_t) {
    return refuse(AZip);
}
int refuseAttributes(zip_t* AZip, zip_uint64_t, zip_flags_t, zip_uint8_t, zip_uint32_t) {
    return refuse(AZip);
}
int refuseExtraField(zip_t* AZip, zip_uint64_t, zip_uint16_t, zip_uint16_t, const zip_uint8_t*,
                     zip_uint16_t, zip_flags_t) {
    return refuse(AZip);
}

// FCall names the test case. FCalls replaces only one call, through a designated initializer, and
// leaves the others as they are.
struct TMetadataFailure {
    const char* FCall;
    TEntryMetadataCalls FCalls;
};

// Lets gtest print the parameter by its call name.
void PrintTo(const TMetadataFailure& AFailure, std::ostream* AOut) {
    *AOut << AFailure.FCall;
}

class BackupMetadata : public Backup, public ::testing::WithParamInterface<TMetadataFailure> {};

} // namespace

// Metadata that cannot be written fails the job, as the other entry failures
// do, rather than storing an entry with a wrong time or mode.
TEST_P(BackupMetadata, RefusedCallFailsTheJob) {
    // A first, normal backup leaves an earlier archive to compare against.
    ASSERT_EQ(backup().FError, "");
    const QByteArray before = readBytes(FArchive);
    // The new file makes the second run write an entry whose metadata call is refused.
    putFile(FSource, "novo.txt", "x");
    // No callbacks, and two worker threads.
    TJobContext context({}, 2);
    TBackup job(FSource, FArchive, context, GetParam().FCalls);
    try {
        job.run();
        ADD_FAILURE() << "the job ended well";
    } catch (const Exception& AError) {
        EXPECT_EQ(AError.message(), zipErrorText(ZIP_ER_INVAL));
    }
    // The earlier archive is unchanged and no temporary file is left beside it.
    EXPECT_EQ(readBytes(FArchive), before);
    EXPECT_EQ(QDir(QFileInfo(FArchive).absolutePath()).entryList(QDir::Files | QDir::Hidden),
              QStringList({"b.zip"}));
}

// Cases are named Mtime, Attributes and ExtraField after FCall.
INSTANTIATE_TEST_SUITE_P(
    Calls, BackupMetadata,
    ::testing::Values(TMetadataFailure{"Mtime", {.FSetMtime = &refuseMtime}},
                      TMetadataFailure{"Attributes", {.FSetAttributes = &refuseAttributes}},
                      TMetadataFailure{"ExtraField", {.FSetExtraField = &refuseExtraField}}),
    [](const auto& AInfo) { return std::string(AInfo.param.FCall); });

// Visible files only, under relative names, and back unchanged with their
// times and modes; the archive's folder is created on the way.
TEST_F(Backup, RoundTripOfATree) {
    ASSERT_EQ(backup().FError, "");
    const auto entries = centralEntries(FArchive);
    QStringList names;
    for (const auto& entry : entries) {
        names << QString::fromUtf8(entry.FName);
    }
    names.sort();
    // The hidden .oculto, .pasta/dentro.txt and the empty pasta-vazia are absent.
    EXPECT_EQ(names, QStringList({"raiz.txt", "sub/deep/er/vazio.txt", "sub/relatório ação.txt",
                                  "sub/ruido.bin"}));

    TJobRecord extract;
    extract.run(TOperation::opExtract, FArchive, FOut);
    ASSERT_EQ(extract.FError, "");
    EXPECT_EQ(filesBelow(FOut), names);
    for (const QString& name : names) {
        EXPECT_EQ(readBytes(FOut + '/' + name), readBytes(FSource + '/' + name))
            << name.toStdString();
        EXPECT_EQ(mtimeOf(FOut + '/' + name), mtimeOf(FSource + '/' + name)) << name.toStdString();
    }
    // raiz.txt was set to 0750 in SetUp; the mode must come back.
    EXPECT_EQ(modeOf(FOut + "/raiz.txt"), 0750u);
}

// Methods, versions, the UTF-8 flag, Unix modes and the extended timestamp.
TEST_F(Backup, EntryHeaders) {
    ASSERT_EQ(backup().FError, "");
    const auto entries = centralEntries(FArchive);
    const auto* text = findEntry(entries, "sub/relatório ação.txt");
    const auto* noise = findEntry(entries, "sub/ruido.bin");
    const auto* empty = findEntry(entries, "sub/deep/er/vazio.txt");
    ASSERT_TRUE(text && noise && empty);
    // Repetitive text compresses, so it gets Deflate (8) and version 2.0 (20). Random data and the
    // empty file are stored (0) with version 1.0 (10).
    EXPECT_EQ(text->FMethod, 8);
    EXPECT_EQ(text->FNeeded, 20);
    // Flag bit 11 (0x0800) marks the name as UTF-8.
    EXPECT_NE(text->FFlags & 0x0800, 0);
    EXPECT_EQ(text->FFlags & 0x0009, 0); // neither encrypted nor with a data descriptor
    EXPECT_EQ(noise->FMethod, 0);
    EXPECT_EQ(noise->FNeeded, 10);
    EXPECT_EQ(empty->FMethod, 0);
    EXPECT_EQ(empty->FNeeded, 10);
    // The high byte of made-by is the host system.
    EXPECT_EQ(text->FMadeBy >> 8, 3); // Unix
    // The high 16 bits of the external attributes are the Unix mode: 0100750 is a regular file
    // with 0750.
    EXPECT_EQ(findEntry(entries, "raiz.txt")->FExternal >> 16, 0100750u);
    // Extended timestamp: id 0x5455, 5 bytes, flag 1, the exact second.
    EXPECT_EQ(text->FExtra, QByteArray::fromHex("555405000103105e5f"));
}

// Replaced, added and kept entries; the earlier archive is never emptied and
// the new one keeps its permissions.
TEST_F(Backup, UpdatesAnExistingArchive) {
    ASSERT_EQ(backup().FError, "");
    ::chmod(QFile::encodeName(FArchive).constData(), 0640);
    // The removed file's entry must stay, so raiz.txt still extracts with its old content.
    QFile::remove(FSource + "/raiz.txt");
    putFile(FSource, "sub/relatório ação.txt", "novo conteúdo");
    putFile(FSource, "novo.txt", textBytes(5));
    ASSERT_EQ(backup().FError, "");
    TJobRecord extract;
    extract.run(TOperation::opExtract, FArchive, FOut);
    EXPECT_EQ(filesBelow(FOut), QStringList({"novo.txt", "raiz.txt", "sub/deep/er/vazio.txt",
                                             "sub/relatório ação.txt", "sub/ruido.bin"}));
    EXPECT_EQ(readBytes(FOut + "/sub/relatório ação.txt"), "novo conteúdo");
    EXPECT_EQ(readBytes(FOut + "/raiz.txt"), textBytes(50));
    // The four first entries plus novo.txt; the replaced entry is not duplicated.
    EXPECT_EQ(centralEntries(FArchive).size(), 5u);
    EXPECT_EQ(modeOf(FArchive), 0640u);
}

TEST_F(Backup, ArchiveInsideTheSourceIsNotStoredInItself) {
    FArchive = FSource + "/b.zip";
    ASSERT_EQ(backup().FError, "");
    // The second run finds b.zip inside the source tree and must not store it.
    ASSERT_EQ(backup().FError, "");
    EXPECT_FALSE(findEntry(centralEntries(FArchive), "b.zip"));
}

TEST_F(Backup, NamesThatAreNotUtf8AreLeftOut) {
    // Byte 0xFF cannot appear in UTF-8, so this name is left out without failing the job.
    const QByteArray raw = QFile::encodeName(FSource) + "/nome\xff.txt";
    const int fd = ::open(raw.constData(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
    ASSERT_EQ(backup().FError, "");
    // Still only the four fixture files.
    EXPECT_EQ(centralEntries(FArchive).size(), 4u);
}

TEST_F(Backup, NothingToStoreWritesAValidEmptyArchive) {
    FSource = FTemp.path() + "/so-ocultos";
    putFile(FSource, ".a", "x");
    ASSERT_EQ(backup().FError, "");
    // The result is a bare 22-byte end-of-central-directory record: its signature followed by zero
    // counts, sizes and offset.
    EXPECT_EQ(readBytes(FArchive), QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0'));
    TJobRecord extract;
    extract.run(TOperation::opExtract, FArchive, FOut);
    EXPECT_EQ(extract.FError, "");
    EXPECT_TRUE(extract.FTotals.empty());
}

// Failures and cancellation leave an earlier archive byte for byte, and no
// new file where there was none.
TEST_F(Backup, FailuresLeaveTheEarlierArchiveAlone) {
    // A missing source fails before any archive file is created.
    FSource = FTemp.path() + "/nao-existe";
    TJobRecord missing = backup();
    EXPECT_NE(missing.FError, "");
    EXPECT_FALSE(QFile::exists(FArchive));

    FSource = FTemp.path() + "/origem";
    ASSERT_EQ(backup().FError, "");
    const QByteArray before = readBytes(FArchive);
    putFile(FSource, "grande.txt", textBytes(200000));
    TJobRecord cancelled;
    // The callback cancels the context, so the next report throws TJobCancelled and the earlier
    // archive must survive.
    cancelled.run(TOperation::opBackup, FSource, FArchive,
                  [](TJobContext& AJob) { AJob.cancel(); });
    EXPECT_EQ(cancelled.FError, "Operação cancelada.");
    EXPECT_EQ(readBytes(FArchive), before);

    // A folder that cannot be made, whatever the user's rights.
    TJobRecord blocked;
    // raiz.txt is a regular file, so no folder can be made below it even with full rights.
    blocked.run(TOperation::opBackup, FSource, FSource + "/raiz.txt/b.zip");
    EXPECT_TRUE(blocked.FError.startsWith("Não foi possível criar a pasta"))
        << blocked.FError.toStdString();
    TJobRecord blockedExtract;
    blockedExtract.run(TOperation::opExtract, FArchive, FSource + "/raiz.txt/saida");
    EXPECT_NE(blockedExtract.FError, "");

    // A file that is not a zip is refused and left as it was.
    const QString notAZip = FTemp.path() + "/texto.zip";
    writeBytes(notAZip, "não é zip");
    TJobRecord invalid;
    invalid.run(TOperation::opBackup, FSource, notAZip);
    EXPECT_NE(invalid.FError, "");
    EXPECT_EQ(readBytes(notAZip), "não é zip");

    TJobRecord wrongKind;
    // A .rar target is refused and no file is created.
    wrongKind.run(TOperation::opBackup, FSource, FTemp.path() + "/b.rar");
    EXPECT_NE(wrongKind.FError, "");
    EXPECT_FALSE(QFile::exists(FTemp.path() + "/b.rar"));

    const QString folder = QFileInfo(FArchive).absolutePath();
    openToEveryone(FTemp.path());
    // The archive's folder becomes read-only. Permission bits alone do not stop a privileged user,
    // hence the run through runUnprivileged.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup |
                                      QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    EXPECT_TRUE(runUnprivileged([this] { return !backup().FError.isEmpty(); }))
        << "a folder that cannot be written fails the job";
    // Write access comes back so the archive can be read and the temporary folder removed.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_EQ(readBytes(FArchive), before);
    EXPECT_EQ(QDir(QFileInfo(FArchive).absolutePath()).entryList(QDir::Files | QDir::Hidden),
              QStringList({"b.zip"}));
}

// An unreadable file is left out; the entry the archive held under its name stays.
TEST_F(Backup, UnreadableFileKeepsItsEarlierEntry) {
    ASSERT_EQ(backup().FError, "");
    putFile(FSource, "raiz.txt", "mudou");
    openToEveryone(FTemp.path());
    // No permission bits, so the file cannot be read without privileges. The job skips it and
    // still succeeds.
    QFile::setPermissions(FSource + "/raiz.txt", {});
    EXPECT_TRUE(runUnprivileged([this] { return backup().FError.isEmpty(); }));
    TJobRecord extract;
    extract.run(TOperation::opExtract, FArchive, FOut);
    // The earlier content comes back, not "mudou".
    EXPECT_EQ(readBytes(FOut + "/raiz.txt"), textBytes(50));
    EXPECT_EQ(readBytes(FOut + "/sub/ruido.bin").size(), 70000);
}

// Total progress: 9 in 10 per entry written, then 100; item reports per file.
TEST_F(Backup, ProgressOfASmallJob) {
    FSource = FTemp.path() + "/tres";
    putFile(FSource, "a.txt", textBytes(10));
    putFile(FSource, "b.txt", textBytes(10));
    putFile(FSource, "c/d.txt", textBytes(10));
    const TJobRecord record = backup();
    ASSERT_EQ(record.FError, "");
    // Three entries at 9 in 10 of the total each: 90 / 3 = 30, then 60 and 90, and 100 at the end.
    EXPECT_EQ(record.FTotals, std::vector<int>({30, 60, 90, 100}));
    EXPECT_EQ(record.FItems, (std::vector<std::pair<QString, int>>{{"a.txt", 0},
                                                                   {"a.txt", 100},
                                                                   {"b.txt", 0},
                                                                   {"b.txt", 100},
                                                                   {"c/d.txt", 0},
                                                                   {"c/d.txt", 100}}));

    TJobRecord extract;
    extract.run(TOperation::opExtract, FArchive, FOut);
    // Extraction reports percentOf(1, 3) = 33, percentOf(2, 3) = 66, then 100.
    EXPECT_EQ(extract.FTotals, std::vector<int>({33, 66, 100}));
}

// Over 16 MiB of compressed data is held in a spill file until the entry's
// method is known; it is read back in order and closed once the entry is written.
TEST_F(Backup, LargeEntrySpillsToDiskAndReadsBack) {
    FSource = FTemp.path() + "/grande";
    // Poorly compressible until a tail that makes Deflate worth it only at the end.
    putFile(FSource, "a.bin", randomBytes(17 << 20) + QByteArray(1 << 20, '\0'));
    putFile(FSource, "b.txt", textBytes(10));
    QStringList spillsWhileWritingA;
    QStringList spillsWhileWritingB;
    TJobRecord record;
    // At each report, records the spill files open and files them under the item last reported.
    record.run(TOperation::opBackup, FSource, FArchive, [&](TJobContext&) {
        (record.FItems.back().first == "a.bin" ? spillsWhileWritingA : spillsWhileWritingB) +=
            openSpillFiles();
    });
    ASSERT_EQ(record.FError, "");
    EXPECT_FALSE(spillsWhileWritingA.isEmpty()) << "the entry never spilled";
    EXPECT_TRUE(spillsWhileWritingB.isEmpty()) << spillsWhileWritingB.join(' ').toStdString();
    // Once the job ends, no descriptor to a spill file remains.
    EXPECT_TRUE(openSpillFiles().isEmpty());
    EXPECT_EQ(QDir(QFileInfo(FArchive).absolutePath()).entryList(QDir::Files | QDir::Hidden),
              QStringList({"b.zip"}));

    const auto entries = centralEntries(FArchive);
    const auto* entry = findEntry(entries, "a.bin");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->FMethod, 8);
    // Random data barely compresses, so the archive stays above 16 MiB.
    EXPECT_GT(QFileInfo(FArchive).size(), 16 << 20);
    // Runs only when unzip is installed; -tq tests every entry quietly.
    if (!QStandardPaths::findExecutable("unzip").isEmpty()) {
        QByteArray output;
        EXPECT_EQ(runTool("unzip", {"-tq", FArchive}, {}, &output), 0) << output.toStdString();
    }
    TJobRecord extract;
    extract.run(TOperation::opExtract, FArchive, FOut);
    ASSERT_EQ(extract.FError, "");
    // Compared with == inside EXPECT_TRUE, so a failure does not print both 18 MiB arrays.
    EXPECT_TRUE(readBytes(FOut + "/a.bin") == readBytes(FSource + "/a.bin"));
}
