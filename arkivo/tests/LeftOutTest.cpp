#include "ArchiveFixture.h"
#include "ArchiveMaker.h"
#include "Backup.h"
#include "JobRunner.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

// What a job leaves out, and the line that names it.
namespace {

QByteArray encoded(const QString& APath) {
    return QFile::encodeName(APath);
}

QString linkTarget(const QString& APath) {
    char target[4096];
    const ssize_t n = ::readlink(encoded(APath).constData(), target, sizeof target);
    return n < 0 ? QString() : QString::fromUtf8(target, n);
}

void le(QByteArray& ABytes, std::uint32_t AValue, int ASize) {
    for (int i = 0; i < ASize; ++i) {
        ABytes += static_cast<char>((AValue >> (8 * i)) & 0xFF);
    }
}

// A local header and its data, as a record of APoints central entries might
// point at: one body behind many names is how overlapping archives grow.
struct TRawEntry {
    QByteArray FName;
    QByteArray FData;
    std::uint32_t FOffset = 0;
};

QByteArray localHeader(const TRawEntry& AEntry) {
    QByteArray bytes("PK\x03\x04", 4);
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(AEntry.FData.constData()),
              static_cast<uInt>(AEntry.FData.size())));
    le(bytes, 10, 2);
    le(bytes, 0, 2);
    le(bytes, 0, 2); // stored
    le(bytes, 0, 4);
    le(bytes, crc, 4);
    le(bytes, static_cast<std::uint32_t>(AEntry.FData.size()), 4);
    le(bytes, static_cast<std::uint32_t>(AEntry.FData.size()), 4);
    le(bytes, static_cast<std::uint32_t>(AEntry.FName.size()), 2);
    le(bytes, 0, 2);
    return bytes + AEntry.FName;
}

QByteArray centralRecord(const QByteArray& AName, const TRawEntry& ABody) {
    QByteArray bytes("PK\x01\x02", 4);
    const auto crc =
        static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(ABody.FData.constData()),
                                         static_cast<uInt>(ABody.FData.size())));
    le(bytes, 0x031E, 2);
    le(bytes, 10, 2);
    le(bytes, 0, 2);
    le(bytes, 0, 2);
    le(bytes, 0, 4);
    le(bytes, crc, 4);
    le(bytes, static_cast<std::uint32_t>(ABody.FData.size()), 4);
    le(bytes, static_cast<std::uint32_t>(ABody.FData.size()), 4);
    le(bytes, static_cast<std::uint32_t>(AName.size()), 2);
    le(bytes, 0, 4); // extra and comment lengths
    le(bytes, 0, 4); // disk, internal attributes
    le(bytes, 0100644u << 16, 4);
    le(bytes, ABody.FOffset, 4);
    return bytes + AName;
}

// AShared names all pointing at one body, then one entry of its own.
QByteArray overlappingArchive(int AShared) {
    TRawEntry body{"corpo", QByteArray(100000, 'z'), 0};
    QByteArray bytes = localHeader(body) + body.FData;
    TRawEntry own{"proprio.txt", "só meu", static_cast<std::uint32_t>(bytes.size())};
    bytes += localHeader(own) + own.FData;
    const auto directoryAt = static_cast<std::uint32_t>(bytes.size());
    QByteArray directory;
    for (int i = 0; i < AShared; ++i) {
        directory += centralRecord("e" + QByteArray::number(i), body);
    }
    directory += centralRecord(own.FName, own);
    bytes += directory;
    bytes += QByteArray("PK\x05\x06", 4);
    le(bytes, 0, 4);
    le(bytes, static_cast<std::uint32_t>(AShared + 1), 2);
    le(bytes, static_cast<std::uint32_t>(AShared + 1), 2);
    le(bytes, static_cast<std::uint32_t>(directory.size()), 4);
    le(bytes, directoryAt, 4);
    le(bytes, 0, 2);
    return bytes;
}

class LeftOut : public ::testing::Test {
protected:
    QTemporaryDir FTemp;
    QString FSource = FTemp.path() + "/origem";
    QString FArchive = FTemp.path() + "/b.zip";
    QString FOut = FTemp.path() + "/saida";

    void SetUp() override { putFile(FSource, "bom.txt", "bom"); }
    TJobRecord run(TOperation AOperation) {
        TJobRecord record;
        if (AOperation == TOperation::opBackup) {
            record.run(AOperation, FSource, FArchive);
        } else {
            record.run(AOperation, FArchive, FOut);
        }
        return record;
    }
};

struct TBackupCase {
    const char* FCase;
    std::function<void(const QString& ASource)> FMake;
    QStringList FLines;
};

void PrintTo(const TBackupCase& ACase, std::ostream* AOut) {
    *AOut << ACase.FCase;
}

class BackupLeavesOut : public LeftOut, public ::testing::WithParamInterface<TBackupCase> {};

} // namespace

// Each file the walk cannot take is named; the others are stored and the job ends well.
TEST_P(BackupLeavesOut, NamesTheEntryAndStoresTheRest) {
    GetParam().FMake(FSource);
    const TJobRecord record = run(TOperation::opBackup);
    ASSERT_EQ(record.FError, "");
    EXPECT_EQ(record.FSkips, GetParam().FLines);
    EXPECT_TRUE(findEntry(centralEntries(FArchive), "bom.txt"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BackupLeavesOut,
    ::testing::Values(
        TBackupCase{"ControlCharacter",
                    [](const QString& ASource) {
                        putFile(ASource, "sub/a\x01z.txt", "x");
                        putFile(ASource, "esc\x1b.txt", "x");
                    },
                    {"arkivo: deixado de fora: \"esc\\x1B.txt\": nome com caractere de controle",
                     "arkivo: deixado de fora: \"sub/a\\x01z.txt\": nome com caractere de "
                     "controle"}},
        TBackupCase{"NotUtf8",
                    [](const QString& ASource) {
                        ::close(::open((encoded(ASource) + "/nome\xff.txt").constData(),
                                       O_CREAT | O_WRONLY, 0644));
                    },
                    {"arkivo: deixado de fora: \"nome\\xFF.txt\": nome fora do padrão UTF-8"}},
        TBackupCase{"Fifo",
                    [](const QString& ASource) {
                        ::mkfifo((encoded(ASource) + "/fila").constData(), 0644);
                    },
                    {"arkivo: deixado de fora: \"fila\": não é um arquivo comum (dispositivo, "
                     "fila ou socket)"}},
        TBackupCase{"HiddenIsNotNamed",
                    [](const QString& ASource) { putFile(ASource, ".oculto/x", "x"); },
                    {}}),
    [](const auto& AInfo) { return std::string(AInfo.param.FCase); });

// Root reads everything: the check runs as an unprivileged user.
TEST_F(LeftOut, UnreadableFileAndFolderAreNamed) {
    putFile(FSource, "fechado.txt", "x");
    putFile(FSource, "trancada/dentro.txt", "x");
    openToEveryone(FTemp.path());
    QFile::setPermissions(FSource + "/fechado.txt", {});
    QFile::setPermissions(FSource + "/trancada", {});
    EXPECT_TRUE(runUnprivileged([this] {
        const TJobRecord record = run(TOperation::opBackup);
        return record.FError.isEmpty() &&
               record.FSkips ==
                   QStringList{"arkivo: deixado de fora: \"fechado.txt\": sem permissão de acesso",
                               "arkivo: deixado de fora: \"trancada\": pasta ilegível: sem "
                               "permissão de acesso"};
    }));
    QFile::setPermissions(FSource + "/trancada",
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Files removed between the walk and their reading: left out and named, the
// earlier entry of one kept, the rest written.
TEST_F(LeftOut, FileRemovedAfterTheWalk) {
    putFile(FSource, "antigo.txt", textBytes(100));
    ASSERT_EQ(run(TOperation::opBackup).FError, "");
    putFile(FSource, "antigo.txt", "mudou");
    putFile(FSource, "novo.txt", textBytes(100));
    putFile(FSource, "z.txt", textBytes(100));
    QStringList lines;
    TJobContext context({{},
                         {},
                         [&](const QString& AName, const QString& AReason) {
                             lines << skipLine(TOperation::opBackup, AName, AReason);
                         }},
                        2);
    TBackup(FSource, FArchive, context, {}, {}, [this] {
        QFile::remove(FSource + "/antigo.txt");
        QFile::remove(FSource + "/novo.txt");
    }).run();
    EXPECT_EQ(lines, QStringList({"arkivo: deixado de fora: \"antigo.txt\": removido durante o "
                                  "backup",
                                  "arkivo: deixado de fora: \"novo.txt\": removido durante o "
                                  "backup"}));
    EXPECT_EQ(context.skipped(), 2);
    const TJobRecord extract = run(TOperation::opExtract);
    ASSERT_EQ(extract.FError, "");
    EXPECT_EQ(filesBelow(FOut), QStringList({"antigo.txt", "bom.txt", "z.txt"}));
    EXPECT_EQ(readBytes(FOut + "/antigo.txt"), textBytes(100));
    EXPECT_EQ(QDir(FTemp.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"b.zip"}));
}

// A file made unreadable between the walk and its reading is named with that reason.
TEST_F(LeftOut, FileLockedAfterTheWalk) {
    putFile(FSource, "fechado.txt", textBytes(100));
    openToEveryone(FTemp.path());
    EXPECT_TRUE(runUnprivileged([this] {
        QStringList lines;
        TJobContext context({{},
                             {},
                             [&](const QString& AName, const QString& AReason) {
                                 lines << skipLine(TOperation::opBackup, AName, AReason);
                             }},
                            2);
        // Put back as this user's own file that nobody may read.
        TBackup(FSource, FArchive, context, {}, {}, [this] {
            const QByteArray path = encoded(FSource + "/fechado.txt");
            ::unlink(path.constData());
            ::close(::open(path.constData(), O_CREAT | O_WRONLY, 0));
        }).run();
        return lines == QStringList{"arkivo: deixado de fora: \"fechado.txt\": sem permissão de "
                                    "acesso"} &&
               centralEntries(FArchive).size() == 1;
    }));
}

// Links of every kind are stored as links, never followed; on the way back
// only those that stay inside the destination are made.
TEST_F(LeftOut, SymbolicLinks) {
    putFile(FSource, "pasta/dentro.txt", "d");
    putFile(FTemp.path(), "fora/segredo.txt", "s");
    const auto link = [this](const char* ATarget, const char* AName) {
        ASSERT_EQ(::symlink(ATarget, (encoded(FSource) + '/' + AName).constData()), 0);
    };
    link("bom.txt", "para-arquivo");
    link("pasta", "para-pasta");
    link("../fora", "para-fora");
    link("/etc/passwd", "absoluto");
    link("nada", "quebrado");
    link("../../bom.txt", "pasta/sobe");
    const TJobRecord backup = run(TOperation::opBackup);
    ASSERT_EQ(backup.FError, "");
    EXPECT_EQ(backup.FSkips, QStringList());
    const auto entries = centralEntries(FArchive);
    EXPECT_EQ(entries.size(), 8u) << "the folder behind a link is not walked";
    for (const char* name : {"para-arquivo", "para-pasta", "para-fora", "absoluto", "quebrado"}) {
        const TCentralEntry* entry = findEntry(entries, name);
        ASSERT_TRUE(entry) << name;
        EXPECT_EQ(entry->FExternal >> 28, 0xAu) << name; // S_IFLNK
        EXPECT_EQ(entry->FMethod, 0) << name;
    }

    const TJobRecord extract = run(TOperation::opExtract);
    ASSERT_EQ(extract.FError, "");
    EXPECT_EQ(linkTarget(FOut + "/para-arquivo"), "bom.txt");
    EXPECT_EQ(linkTarget(FOut + "/para-pasta"), "pasta");
    EXPECT_EQ(linkTarget(FOut + "/quebrado"), "nada");
    EXPECT_EQ(readBytes(FOut + "/para-pasta/dentro.txt"), "d");
    const QString outside = "link simbólico aponta para fora da pasta de destino";
    EXPECT_EQ(extract.FSkips, QStringList({"arkivo: não extraído: \"absoluto\": " + outside,
                                           "arkivo: não extraído: \"para-fora\": " + outside,
                                           "arkivo: não extraído: \"pasta/sobe\": " + outside}));
    EXPECT_FALSE(QFileInfo(FOut + "/para-fora").isSymLink());
}

// A link checked alone can still lead out through a link made after it.
TEST_F(LeftOut, LinkThatLeadsOutThroughALaterLink) {
    TArchiveMaker maker(FArchive);
    maker.add("t", "u/..", ZIP_CM_STORE, 0120777);
    maker.add("u", ".", ZIP_CM_STORE, 0120777);
    ASSERT_TRUE(maker.close());
    const TJobRecord extract = run(TOperation::opExtract);
    EXPECT_EQ(extract.FSkips, QStringList({"arkivo: não extraído: \"t\": link simbólico aponta "
                                           "para fora da pasta de destino"}));
    EXPECT_FALSE(QFileInfo(FOut + "/t").isSymLink());
    EXPECT_EQ(linkTarget(FOut + "/u"), ".");
}

// Writing to an archive path that is a link updates the file it leads to.
TEST_F(LeftOut, ArchivePathThatIsALink) {
    QDir().mkpath(FTemp.path() + "/real");
    ASSERT_EQ(::symlink("real/b.zip", encoded(FArchive).constData()), 0);
    for (int run = 0; run < 2; ++run) {
        ASSERT_EQ(this->run(TOperation::opBackup).FError, "");
        EXPECT_EQ(linkTarget(FArchive), "real/b.zip");
        EXPECT_TRUE(findEntry(centralEntries(FTemp.path() + "/real/b.zip"), "bom.txt"));
    }
}

// One bad name flagged as UTF-8 no longer hides the other entries from the extract.
TEST_F(LeftOut, FlaggedControlCharacterNameInAnArchive) {
    TArchiveMaker maker(FArchive);
    for (int i = 0; i < 10; ++i) {
        maker.add(("f" + std::to_string(i) + ".txt").c_str(), "x");
    }
    maker.add("ação_.txt", "y");
    ASSERT_TRUE(maker.close());
    QByteArray bytes = readBytes(FArchive);
    bytes.replace("ação_.txt", "ação\x01.txt");
    writeBytes(FArchive, bytes);

    const TJobRecord extract = run(TOperation::opExtract);
    ASSERT_EQ(extract.FError, "");
    EXPECT_EQ(filesBelow(FOut).size(), 10);
    EXPECT_EQ(extract.FSkips, QStringList({"arkivo: não extraído: \"ação\\x01.txt\": nome com "
                                           "caractere de controle"}));
}

// Twenty names over one body: each refused, the entry of its own written.
TEST_F(LeftOut, OverlappingEntryData) {
    writeBytes(FArchive, overlappingArchive(20));
    const TJobRecord extract = run(TOperation::opExtract);
    ASSERT_EQ(extract.FError, "");
    EXPECT_EQ(filesBelow(FOut), QStringList({"proprio.txt"}));
    ASSERT_EQ(extract.FSkips.size(), 20);
    EXPECT_EQ(extract.FSkips[7], "arkivo: não extraído: \"e7\": não pode ser descompactada "
                                 "(dados sobrepostos aos de outra entrada)");
    EXPECT_EQ(extract.FTotals.back(), 100);
}

// A damaged entry is skipped and named; a name made on Unix keeps its
// backslash, one made on Windows takes it as a separator.
TEST_F(LeftOut, DamagedEntriesAndBackslashes) {
    TArchiveMaker maker(FArchive);
    maker.add("ruim.txt", textBytes(2000), ZIP_CM_DEFLATE);
    maker.add("unix\\nome.txt", "u");
    maker.setHost(maker.add("win\\pasta\\nome.txt", "w"), ZIP_OPSYS_DOS, 0x20);
    ASSERT_TRUE(maker.close());
    QByteArray bytes = readBytes(FArchive);
    bytes[200] = static_cast<char>(bytes[200] ^ 0x55);
    writeBytes(FArchive, bytes);

    const TJobRecord extract = run(TOperation::opExtract);
    ASSERT_EQ(extract.FError, "");
    EXPECT_EQ(filesBelow(FOut), QStringList({"unix\\nome.txt", "win/pasta/nome.txt"}));
    EXPECT_EQ(extract.FSkips, QStringList({"arkivo: não extraído: \"ruim.txt\": não pode ser "
                                           "descompactada (dados corrompidos ou incompletos)"}));
}

// Folder entries of other tools get their modes and times once their files are in.
TEST_F(LeftOut, FolderEntriesKeepModesAndTimes) {
    TArchiveMaker maker(FArchive);
    const zip_int64_t folder = maker.add("pasta/", {}, ZIP_CM_STORE, 040750);
    zip_file_set_mtime(maker.zip(), static_cast<zip_uint64_t>(folder), 1500000000, 0);
    const zip_int64_t closed = maker.add("pasta/fechada/", {}, ZIP_CM_STORE, 040555);
    zip_file_set_mtime(maker.zip(), static_cast<zip_uint64_t>(closed), 1400000000, 0);
    maker.add("pasta/fechada/a.txt", "a");
    ASSERT_TRUE(maker.close());
    const TJobRecord extract = run(TOperation::opExtract);
    ASSERT_EQ(extract.FError, "");
    EXPECT_EQ(readBytes(FOut + "/pasta/fechada/a.txt"), "a");
    EXPECT_EQ(modeOf(FOut + "/pasta"), 0750u);
    EXPECT_EQ(modeOf(FOut + "/pasta/fechada"), 0555u);
    // DOS times have two-second steps.
    EXPECT_LE(std::abs(mtimeOf(FOut + "/pasta") - 1500000000), 2);
    EXPECT_LE(std::abs(mtimeOf(FOut + "/pasta/fechada") - 1400000000), 2);
    ::chmod(encoded(FOut + "/pasta/fechada").constData(), 0755);
}

// Folders deeper than the system's path limit are named, not silently lost.
TEST_F(LeftOut, PathLongerThanTheSystemAllows) {
    int folder = ::open(encoded(FSource).constData(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(folder, 0);
    const std::string segment(200, 'p');
    for (int depth = 0; depth < 24; ++depth) {
        ASSERT_EQ(::mkdirat(folder, segment.c_str(), 0755), 0);
        const int next = ::openat(folder, segment.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(folder);
        ASSERT_GE(next, 0);
        folder = next;
    }
    ::close(::openat(folder, "fundo.txt", O_CREAT | O_WRONLY, 0644));
    ::close(folder);

    const TJobRecord record = run(TOperation::opBackup);
    ASSERT_EQ(record.FError, "");
    ASSERT_EQ(record.FSkips.size(), 1);
    EXPECT_TRUE(record.FSkips[0].startsWith("arkivo: deixado de fora: \"pppp"));
    EXPECT_TRUE(record.FSkips[0].endsWith("\": caminho longo demais para o sistema"))
        << record.FSkips[0].toStdString();
    EXPECT_EQ(centralEntries(FArchive).size(), 1u);
    // QTemporaryDir cannot remove what it cannot name.
    runTool("rm", {"-rf", "origem"}, FTemp.path());
}

// A signal during the walk of a large tree stops the job there, before the
// rest of the tree is walked.
TEST_F(LeftOut, InterruptStopsTheWalk) {
    QDir().mkpath(FSource + "/z");
    ASSERT_EQ(::mkfifo(encoded(FSource + "/z/fila").constData(), 0644), 0);
    int skips = 0;
    TJobContext context({{},
                         {},
                         [&](const QString&, const QString&) {
                             ++skips;
                         }},
                        2);
    context.setInterruptCheck([] { return true; });
    EXPECT_THROW(TBackup(FSource, FArchive, context).run(), TJobCancelled);
    EXPECT_EQ(skips, 0);
    EXPECT_FALSE(QFile::exists(FArchive));
}
