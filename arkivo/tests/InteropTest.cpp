#include "ArchiveFixture.h"
#include "JobRunner.h"
#include "TestFiles.h"

#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

namespace {

class Interop : public ::testing::Test {
protected:
    void SetUp() override {
        if (QStandardPaths::findExecutable("zip").isEmpty() ||
            QStandardPaths::findExecutable("unzip").isEmpty()) {
            GTEST_SKIP() << "Info-ZIP zip/unzip not installed";
        }
        putFile(FSource, "texto.txt", textBytes(4000), 1500000001);
        putFile(FSource, "sub/ação.bin", randomBytes(5000), 1500000003);
        putFile(FSource, "sub/vazio", {}, 1500000005);
        ::chmod(QFile::encodeName(FSource + "/texto.txt").constData(), 0604);
    }

    QTemporaryDir FTemp;
    QString FSource = FTemp.path() + "/origem";
    QString FOut = FTemp.path() + "/saida";
};

QString linkTarget(const QString& APath) {
    char target[4096];
    const ssize_t n = ::readlink(QFile::encodeName(APath).constData(), target, sizeof target);
    return n < 0 ? QString() : QString::fromUtf8(target, n);
}

// A tree with links to a file, to a folder and one that leads nowhere.
class InteropLinks : public Interop {
protected:
    void SetUp() override {
        Interop::SetUp();
        if (IsSkipped()) {
            return;
        }
        for (const auto& [target, name] :
             {std::pair{"texto.txt", "/para-texto"}, std::pair{"sub", "/para-sub"},
              std::pair{"nada", "/sub/quebrado"}}) {
            ASSERT_EQ(::symlink(target, QFile::encodeName(FSource + name).constData()), 0);
        }
    }
    void expectLinks(const QString& AFolder) {
        EXPECT_EQ(linkTarget(AFolder + "/para-texto"), "texto.txt");
        EXPECT_EQ(linkTarget(AFolder + "/para-sub"), "sub");
        EXPECT_EQ(linkTarget(AFolder + "/sub/quebrado"), "nada");
        EXPECT_EQ(readBytes(AFolder + "/para-sub/ação.bin"), readBytes(FSource + "/sub/ação.bin"));
    }
};

bool hasBsdtar() {
    return !QStandardPaths::findExecutable("bsdtar").isEmpty();
}

} // namespace

TEST_F(Interop, InfoZipReadsOurArchives) {
    const QString archive = FTemp.path() + "/nosso.zip";
    TJobRecord backup;
    backup.run(TOperation::opBackup, FSource, archive);
    ASSERT_EQ(backup.FError, "");
    QByteArray output;
    EXPECT_EQ(runTool("unzip", {"-t", archive}, {}, &output), 0) << output.toStdString();
    EXPECT_EQ(runTool("unzip", {"-q", archive, "-d", FOut}), 0);
    EXPECT_EQ(filesBelow(FOut), filesBelow(FSource));
    EXPECT_EQ(readBytes(FOut + "/sub/ação.bin"), readBytes(FSource + "/sub/ação.bin"));
    EXPECT_EQ(mtimeOf(FOut + "/texto.txt"), 1500000001);
    EXPECT_EQ(modeOf(FOut + "/texto.txt"), 0604u);
}

// Archives of Info-ZIP, plain and with forced ZIP64 records, extract with dates and modes.
TEST_F(Interop, WeReadInfoZipArchives) {
    for (const QStringList& options : {QStringList{"-r", "-q"}, QStringList{"-r", "-q", "-fz"}}) {
        const QString archive = FTemp.path() + "/deles.zip";
        QFile::remove(archive);
        ASSERT_EQ(runTool("zip", options + QStringList{archive, "."}, FSource), 0);
        QDir(FOut).removeRecursively();
        TJobRecord extract;
        extract.run(TOperation::opExtract, archive, FOut);
        ASSERT_EQ(extract.FError, "") << options.join(' ').toStdString();
        EXPECT_EQ(filesBelow(FOut), filesBelow(FSource));
        EXPECT_EQ(readBytes(FOut + "/texto.txt"), readBytes(FSource + "/texto.txt"));
        EXPECT_EQ(mtimeOf(FOut + "/texto.txt"), 1500000001);
        EXPECT_EQ(mtimeOf(FOut + "/sub/ação.bin"), 1500000003);
        EXPECT_EQ(modeOf(FOut + "/texto.txt"), 0604u);
    }
}

// Our link entries come back as links through unzip and bsdtar.
TEST_F(InteropLinks, OthersReadOurLinkEntries) {
    const QString archive = FTemp.path() + "/nosso.zip";
    TJobRecord backup;
    backup.run(TOperation::opBackup, FSource, archive);
    ASSERT_EQ(backup.FError, "");
    ASSERT_EQ(runTool("unzip", {"-q", archive, "-d", FOut}), 0);
    expectLinks(FOut);
    if (!hasBsdtar()) {
        GTEST_SKIP() << "bsdtar not installed";
    }
    const QString bsd = FTemp.path() + "/bsd";
    QDir().mkpath(bsd);
    ASSERT_EQ(runTool("bsdtar", {"-xf", archive, "-C", bsd}), 0);
    expectLinks(bsd);
}

// Link entries of zip -y and bsdtar are made as links.
TEST_F(InteropLinks, WeReadTheirLinkEntries) {
    const QString zipped = FTemp.path() + "/zip-y.zip";
    ASSERT_EQ(runTool("zip", {"-r", "-q", "-y", zipped, "."}, FSource), 0);
    TJobRecord fromZip;
    fromZip.run(TOperation::opExtract, zipped, FOut);
    ASSERT_EQ(fromZip.FError, "");
    EXPECT_EQ(fromZip.FSkips, QStringList());
    expectLinks(FOut);
    if (!hasBsdtar()) {
        GTEST_SKIP() << "bsdtar not installed";
    }
    const QString tarred = FTemp.path() + "/bsdtar.zip";
    ASSERT_EQ(runTool("bsdtar", {"-a", "-cf", tarred, "."}, FSource), 0);
    const QString out = FTemp.path() + "/de-bsdtar";
    TJobRecord fromBsdtar;
    fromBsdtar.run(TOperation::opExtract, tarred, out);
    ASSERT_EQ(fromBsdtar.FError, "");
    EXPECT_EQ(fromBsdtar.FSkips, QStringList());
    expectLinks(out);
}

// Folder entries of Info-ZIP get their modes and times back.
TEST_F(Interop, FolderEntriesOfInfoZip) {
    QDir().mkpath(FSource + "/vazia");
    ::chmod(QFile::encodeName(FSource + "/vazia").constData(), 0750);
    const utimbuf times{1500000101, 1500000101};
    ::utime(QFile::encodeName(FSource + "/sub").constData(), &times);
    ::utime(QFile::encodeName(FSource + "/vazia").constData(), &times);
    const QString archive = FTemp.path() + "/deles.zip";
    ASSERT_EQ(runTool("zip", {"-r", "-q", archive, "."}, FSource), 0);
    TJobRecord extract;
    extract.run(TOperation::opExtract, archive, FOut);
    ASSERT_EQ(extract.FError, "");
    EXPECT_EQ(modeOf(FOut + "/vazia"), 0750u);
    EXPECT_EQ(mtimeOf(FOut + "/vazia"), 1500000101);
    EXPECT_EQ(mtimeOf(FOut + "/sub"), 1500000101);
}
