/*
 * Runs the built arkivo program as a child process with no display and checks its exit codes and
 * standard-error text. withoutDisplay strips the display variables, and finish waits up to a
 * minute and turns an abnormal exit into -1. runArkivoAfter runs a shell script before exec'ing
 * the program, optionally under unshare -rm so that the script can mount a tmpfs. The suites cover
 * usage and normal jobs, destination failures that must stop the job with code 1, entries left out
 * of a backup, and signals during a backup, which must leave no temporary archive behind.
 */
#include "ArchiveFixture.h"
#include "TestFiles.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>

#include <signal.h>
#include <sys/stat.h>

namespace {

struct TRun {
    // Stays -1 when the process did not exit normally, so a crash never matches an expected 0 or
    // 1.
    int FCode = -1;
    QByteArray FErrors;
};

void withoutDisplay(QProcess& AProcess) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("DISPLAY");
    environment.remove("WAYLAND_DISPLAY");
    // QT_QPA_PLATFORM is dropped too, so no platform is forced; the Interrupted suite sets it
    // again for its window runs.
    environment.remove("QT_QPA_PLATFORM");
    AProcess.setProcessEnvironment(environment);
}

TRun finish(QProcess& AProcess) {
    AProcess.waitForFinished(60000);
    return {AProcess.exitStatus() == QProcess::NormalExit ? AProcess.exitCode() : -1,
            AProcess.readAllStandardError()};
}

// The program itself, with no display: no window, messages on standard error.
TRun runArkivo(const QStringList& AArguments) {
    QProcess process;
    withoutDisplay(process);
    process.start(ARKIVO_PROGRAM, AArguments);
    return finish(process);
}

// The program after a shell script that prepares its world, in a mount
// namespace of its own when AUnshare.
TRun runArkivoAfter(const QString& AScript, const QStringList& AArguments, bool AUnshare) {
    QProcess process;
    withoutDisplay(process);
    // Under sh -c, "$0" is the first word after the script and "$@" the rest. exec therefore
    // replaces the shell with ARKIVO_PROGRAM and its arguments, and it runs only if the script
    // succeeded.
    const QStringList shell =
        QStringList{"sh", "-c", AScript + " && exec \"$0\" \"$@\"", ARKIVO_PROGRAM} + AArguments;
    if (AUnshare) {
        // unshare -r maps the caller to root in a new user namespace, and -m gives it its own
        // mount namespace, so the script's mounts stay private to this run.
        process.start("unshare", QStringList{"-rm"} + shell);
    } else {
        process.start(shell[0], shell.mid(1));
    }
    return finish(process);
}

// Mount namespaces of an unprivileged user give tests a small disk of their own.
bool canMountTmpfs() {
    QTemporaryDir folder;
    QProcess process;
    process.start("unshare",
                  {"-rm", "sh", "-c", "mount -t tmpfs -o size=64k tmpfs \"$0\"", folder.path()});
    return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

// Gives the C library's text for an errno value, so expected messages follow the system's wording
// instead of a fixed string.
QString systemText(int ACode) {
    return QString::fromLocal8Bit(std::strerror(ACode));
}

struct TDestinationCase {
    const char* FCase;
    bool FMount;         // runs in a mount namespace with a small disk at the destination
    const char* FScript; // prepares the destination "$D"
    const char* FOperation;
    const char* FTarget; // below "$D"
    const char* FMessage;
};

void PrintTo(const TDestinationCase& ACase, std::ostream* AOut) {
    *AOut << ACase.FCase;
}

class Destination : public ::testing::TestWithParam<TDestinationCase> {
protected:
    QTemporaryDir FTemp;
    // Declared after FTemp, so both paths are built from a temporary folder that already exists.
    QString FSource = FTemp.path() + "/origem";
    QString FDisk = FTemp.path() + "/disco";
};

} // namespace

TEST(Headless, SameJobAndExitCodesWithoutAWindow) {
    // A single path after /backup is a usage error: exit code 1 and the usage text on standard
    // error.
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
    // Errors carry the program-name prefix and end with a full stop and a newline.
    EXPECT_TRUE(missing.FErrors.startsWith("arkivo: ")) << missing.FErrors.toStdString();
    EXPECT_TRUE(missing.FErrors.endsWith(".\n"));
}

// A failure of the destination stops the job with the error box and exit code
// 1, where an entry's failure would only skip it.
TEST_P(Destination, StopsTheJob) {
    const TDestinationCase& test = GetParam();
    if (test.FMount && !canMountTmpfs()) {
        GTEST_SKIP() << "mounting a tmpfs in a user namespace is not permitted here";
    }
    // Three MiB of random bytes stays about that size when deflated, well above both the 512k disk
    // and the ulimit -f 512 cap.
    putFile(FSource, "grande.bin", randomBytes(3 << 20));
    const QString archive = FTemp.path() + "/a.zip";
    // The archive is made outside the small disk before the script runs, so only the job under
    // test meets the failure.
    ASSERT_EQ(runArkivo({"/backup", FSource, archive}).FCode, 0);
    QDir().mkpath(FDisk);
    const QString target = FDisk + '/' + test.FTarget;
    const bool backup = QString::fromUtf8(test.FOperation) == "/backup";
    const QStringList arguments =
        backup ? QStringList{"/backup", FSource, target} : QStringList{"/extract", archive, target};
    // $D in the script, and $T, $A and the errno names in the message, are filled in here. $T is
    // the extracted file below the target and $A the target itself, so the expected text carries
    // real paths and the system's wording.
    const QString script = QString::fromUtf8(test.FScript).replace("$D", FDisk);
    const TRun run = runArkivoAfter(script, arguments, test.FMount);
    EXPECT_EQ(run.FCode, 1);
    const QString expected = QString::fromUtf8(test.FMessage)
                                 .replace("$T", target + "/grande.bin")
                                 .replace("$A", target)
                                 .replace("ENOSPC", systemText(ENOSPC))
                                 .replace("EROFS", systemText(EROFS))
                                 .replace("EFBIG", systemText(EFBIG));
    EXPECT_EQ(QString::fromUtf8(run.FErrors), "arkivo: " + expected + '\n');
}

// In the read-only case, saida is made before the remount, so the job meets an existing folder it
// cannot write into rather than one it cannot create.
INSTANTIATE_TEST_SUITE_P(
    Cases, Destination,
    ::testing::Values(
        TDestinationCase{"ExtractOnAFullDisk", true, "mount -t tmpfs -o size=512k tmpfs $D",
                         "/extract", "saida", "Não foi possível gravar \"$T\": ENOSPC."},
        TDestinationCase{"BackupOnAFullDisk", true, "mount -t tmpfs -o size=512k tmpfs $D",
                         "/backup", "b.zip",
                         "Não foi possível gravar o arquivo \"$A\": Write error: ENOSPC."},
        TDestinationCase{"ExtractIntoAReadOnlyDisk", true,
                         "mount -t tmpfs tmpfs $D && mkdir $D/saida && mount -o remount,ro $D",
                         "/extract", "saida", "Não foi possível gravar \"$T\": EROFS."},
        TDestinationCase{"ExtractPastTheFileSizeLimit", false, "ulimit -f 512", "/extract", "saida",
                         "Não foi possível gravar \"$T\": EFBIG."}),
    [](const auto& AInfo) { return std::string(AInfo.param.FCase); });

// What the job leaves out is named on standard error, and the job still ends well.
TEST(Headless, LeftOutEntriesAreNamed) {
    QTemporaryDir folder;
    putFile(folder.path(), "origem/bom.txt", "bom");
    // A FIFO is not a regular file, and the name with byte 0x01 holds a control character; both
    // are left out while bom.txt goes in.
    ASSERT_EQ(::mkfifo(QFile::encodeName(folder.path() + "/origem/fila").constData(), 0644), 0);
    putFile(folder.path(), "origem/a\x01.txt", "x");
    const TRun backup = runArkivo({"/backup", folder.path() + "/origem", folder.path() + "/b.zip"});
    EXPECT_EQ(backup.FCode, 0);
    // Each left-out item gets its own line, with the control byte shown escaped, followed by a
    // count; the backup still exits 0.
    EXPECT_EQ(QString::fromUtf8(backup.FErrors),
              "arkivo: deixado de fora: \"a\\x01.txt\": nome com caractere de controle\n"
              "arkivo: deixado de fora: \"fila\": não é um arquivo comum (dispositivo, fila ou "
              "socket)\n"
              "arkivo: 2 itens deixados de fora do backup.\n");
    const TRun extract = runArkivo({"/extract", folder.path() + "/b.zip", folder.path() + "/s"});
    EXPECT_EQ(extract.FCode, 0);
    // The archive holds only bom.txt, so extraction reports nothing.
    EXPECT_EQ(extract.FErrors, "");
}

struct TSignalCase {
    int FSignal;
    bool FWindow; // the program with its window, on Qt's offscreen platform
};

class Interrupted : public ::testing::TestWithParam<TSignalCase> {
protected:
    static void SetUpTestSuite() {
        // Built once for the whole suite: 48 MiB of random bytes shared by every signal case.
        FFolder = std::make_unique<QTemporaryDir>();
        // Incompressible: long enough to deflate that the signal lands mid-job.
        putFile(FFolder->path(), "origem/ruido.bin", randomBytes(48 << 20, 7));
    }
    static void TearDownTestSuite() { FFolder.reset(); }
    static inline std::unique_ptr<QTemporaryDir> FFolder;
};

// The temporary archive goes with the job, and the exit code is 1.
TEST_P(Interrupted, BySignalLeavesNothingBehind) {
    const QString target = FFolder->path() + "/destino";
    // Each case clears the destination left by the case before it.
    QDir(target).removeRecursively();
    QDir().mkpath(target);
    QProcess process;
    withoutDisplay(process);
    if (GetParam().FWindow) {
        QProcessEnvironment environment = process.processEnvironment();
        // The window cases get a DISPLAY value and the offscreen platform, so the program takes
        // its window path without a real screen.
        environment.insert("DISPLAY", ":0");
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        process.setProcessEnvironment(environment);
    }
    process.start(ARKIVO_PROGRAM, {"/backup", FFolder->path() + "/origem", target + "/b.zip"});
    ASSERT_TRUE(process.waitForStarted());
    bool writing = false;
    // Polls every 5 ms, at most 2000 times (about 10 s), until a hidden ".b.zip.arkivo-*"
    // temporary appears. The signal is sent only once writing has been seen.
    for (int i = 0; i < 2000 && !writing && process.state() == QProcess::Running; ++i) {
        writing =
            !QDir(target).entryList({".b.zip.arkivo-*"}, QDir::Files | QDir::Hidden).isEmpty();
        if (!writing) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ASSERT_TRUE(writing) << "the job ended before it was seen writing";
    ::kill(static_cast<pid_t>(process.processId()), GetParam().FSignal);
    const TRun run = finish(process);
    EXPECT_EQ(run.FCode, 1);
    // Only the runs without a window are checked for the cancel message on standard error.
    if (!GetParam().FWindow) {
        EXPECT_EQ(run.FErrors, "arkivo: Operação cancelada.\n");
    }
    // An empty listing, hidden files included, shows that the temporary archive was removed and no
    // b.zip was left.
    EXPECT_EQ(QDir(target).entryList(QDir::Files | QDir::Hidden), QStringList());
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupted,
                         ::testing::Values(TSignalCase{SIGINT, false}, TSignalCase{SIGTERM, false},
                                           TSignalCase{SIGHUP, false}, TSignalCase{SIGTERM, true},
                                           TSignalCase{SIGINT, true}),
                         [](const auto& AInfo) {
                             // sigabbrev_np gives the signal's short name, so a case reads like
                             // TERMWithWindow.
                             return std::string(sigabbrev_np(AInfo.param.FSignal)) +
                                    (AInfo.param.FWindow ? "WithWindow" : "");
                         });
