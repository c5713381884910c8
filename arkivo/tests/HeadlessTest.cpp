#include "ArchiveFixture.h"
#include "TestFiles.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

struct TRun {
    int FCode = -1;
    QByteArray FErrors;
};

// The program itself, with no display: no window, messages on standard error.
TRun runArkivo(const QStringList& AArguments) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("DISPLAY");
    environment.remove("WAYLAND_DISPLAY");
    environment.remove("QT_QPA_PLATFORM");
    process.setProcessEnvironment(environment);
    process.start(ARKIVO_PROGRAM, AArguments);
    process.waitForFinished(60000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAllStandardError()};
}

} // namespace

TEST(Headless, SameJobAndExitCodesWithoutAWindow) {
    const TRun usage = runArkivo({"/backup", "so-um"});
    EXPECT_EQ(usage.FCode, 1);
    EXPECT_TRUE(usage.FErrors.startsWith("Uso: arkivo.exe /backup")) << usage.FErrors.toStdString();

    QTemporaryDir folder;
    putFile(folder.path(), "origem/a.txt", textBytes(20));
    const TRun backup = runArkivo({"/backup", folder.path() + "/origem", folder.path() + "/b.zip"});
    EXPECT_EQ(backup.FCode, 0) << backup.FErrors.toStdString();
    const TRun extract =
        runArkivo({"/extract", folder.path() + "/b.zip", folder.path() + "/saida"});
    EXPECT_EQ(extract.FCode, 0);
    EXPECT_EQ(readBytes(folder.path() + "/saida/a.txt"), textBytes(20));

    const TRun missing = runArkivo({"/extract", folder.path() + "/nada.zip", folder.path() + "/x"});
    EXPECT_EQ(missing.FCode, 1);
    EXPECT_TRUE(missing.FErrors.startsWith("arkivo: ")) << missing.FErrors.toStdString();
    EXPECT_TRUE(missing.FErrors.endsWith(".\n"));
}
