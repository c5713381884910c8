#include "ArchiveFixture.h"
#include "JobRunner.h"
#include "TestFiles.h"

#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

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
