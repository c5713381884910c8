#include "CheckerFixture.h"
#include "SystemError.h"
#include "TestFiles.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <memory>

namespace {

const QString cVersion = QStringLiteral("2.1.0.7");
// The file name expected on disk and in the ultimoDownload setting.
const QString cInstaller = QStringLiteral("Vendas-update-2.1.0.7.exe");

// A checker that found 2.1.0.7 over the installed 2.1.0.6 and fetches installers from
// the service's route AMode ("mox", "lento", ...); the probe sees only the download.
struct TChecked {
    std::unique_ptr<TMoxUpdateChecker> FChecker;
    // Built from *FChecker and declared after it, so it is destroyed first and never outlives the
    // checker it was given.
    std::unique_ptr<TCheckerProbe> FProbe;
};

class DownloadTest : public CheckerTest {
protected:
    // Tests call writeSettings before this, since loadConfig reads the settings file here. ATune
    // runs after the packages URL is set, so it can override that along with any other field. The
    // probe attaches only after checkVersion succeeds, so its records start with the download.
    TChecked checked(const QString& AMode,
                     const std::function<void(TMoxUpdateCheckerSetup&)>& ATune = {}) {
        writeVersions("2.1.0.6");
        FService.setVersionReply(cVersion.toUtf8());
        TMoxUpdateCheckerSetup custom = setup();
        custom.FUrlPackages = FService.url(QLatin1Char('/') + AMode + QLatin1Char('/'));
        if (ATune) {
            ATune(custom);
        }
        TChecked result{std::make_unique<TMoxUpdateChecker>(custom), nullptr};
        result.FChecker->loadConfig(settingsPath());
        EXPECT_TRUE(result.FChecker->checkVersion());
        result.FProbe = std::make_unique<TCheckerProbe>(*result.FChecker);
        return result;
    }

    // The URL the attempt line must name: the route, then the package folder Vendas, then the
    // installer name.
    QString url(const QString& AMode) const {
        return FService.url(QLatin1Char('/') + AMode + QStringLiteral("/Vendas/") + cInstaller);
    }
    QString finalPath() const { return installerPath(cVersion); }
    // The transfer writes here and renames to finalPath() only once the installer is whole and its
    // signature checks out.
    QString temporaryPath() const { return finalPath() + QStringLiteral(".tmp"); }

    // An installer of an earlier download under the same name, with its signature.
    void keepEarlierInstaller() {
        // The packages folder may not exist before any download, so it is created before writing
        // into it.
        QDir().mkpath(packagesDir());
        writeBytes(finalPath(), "instalador anterior");
        writeBytes(finalPath() + ".minisig", "assinatura anterior");
    }
    void expectEarlierInstallerKept() {
        EXPECT_EQ(readBytes(finalPath()), QByteArray("instalador anterior"));
        EXPECT_EQ(readBytes(finalPath() + ".minisig"), QByteArray("assinatura anterior"));
    }
    // Raw bytes of the settings file, so assertions can match whole key=value lines with their
    // CRLF endings.
    QByteArray settings() const { return readBytes(settingsPath()); }
};

// Joins the probe log into one message that is printed when an assertion fails.
QString joined(const QStringList& ALines) {
    return ALines.join(QLatin1Char('\n'));
}

// One successful download. FMode is the service route and FSettings the settings file written
// before the check. FSize is the installer size, and FSizeAnnounced says whether the last progress
// total should equal that size rather than 0.
struct TSuccessCase {
    const char* FName;
    const char* FMode;
    TSigning FSigning;
    QByteArray FSettings;
    qsizetype FSize;
    bool FSizeAnnounced;
};

void PrintTo(const TSuccessCase& ACase, std::ostream* AOut) {
    *AOut << ACase.FName;
}

class DownloadSuccessTest : public DownloadTest,
                            public ::testing::WithParamInterface<TSuccessCase> {};

TEST_P(DownloadSuccessTest, InstallerTakesItsNameWithItsSignatureBeside) {
    const TSuccessCase& sample = GetParam();
    writeSettings(sample.FSettings);
    const QByteArray content = installerBytes(sample.FSize);
    publish(cVersion, content, sample.FSigning);
    TChecked run = checked(QString::fromUtf8(sample.FMode));
    const QString mode = QString::fromUtf8(sample.FMode);

    run.FChecker->startDownload();

    const QStringList& log = run.FProbe->FLog;
    // Exactly one end event, and it is done; on failure the whole log is printed.
    EXPECT_EQ(run.FProbe->FEnds, QStringList{QStringLiteral("done")}) << joined(log).toStdString();
    EXPECT_EQ(readBytes(finalPath()), content);
    // The rename leaves no temporary file behind.
    EXPECT_FALSE(QFileInfo::exists(temporaryPath()));
    // An unsigned case has no published signature to compare; otherwise the .minisig beside the
    // installer must match the published one byte for byte.
    if (sample.FSigning != TSigning::ssNone) {
        EXPECT_EQ(readBytes(finalPath() + ".minisig"),
                  readBytes(publishedPath(cVersion) + ".minisig"));
    }
    // value(0) gives an empty string on an empty log instead of failing. With no leftover
    // temporary file, the attempt is the first line.
    EXPECT_EQ(log.value(0), QStringLiteral("Tentando fazer download de ") + url(mode));
    // The rename is the last step logged, after verification.
    EXPECT_EQ(log.last(), QStringLiteral("Renomeando ") + temporaryPath() +
                              QStringLiteral(" para ") + finalPath());
    EXPECT_TRUE(settings().contains("ultimoDownload=" + cInstaller.toUtf8() + "\r\n"));
    EXPECT_TRUE(settings().contains("versaoUltimoDownload=2.1.0.7\r\n"));
    EXPECT_TRUE(run.FChecker->isInstallerAvailable());
    // The worker is gone by the time startDownload returns.
    EXPECT_EQ(run.FChecker->downloadThread(), nullptr);
    ASSERT_FALSE(run.FProbe->FProgress.empty());
    EXPECT_EQ(run.FProbe->FProgress.back().FCurrent, content.size());
    // A reply without a length leaves the total at 0 through the last progress entry, as in
    // NoLengthAnnounced.
    EXPECT_EQ(run.FProbe->FProgress.back().FTotal, sample.FSizeAnnounced ? content.size() : 0);
}

// EmptyInstaller publishes 0 bytes, so its last entry must read 0 of 0. UnsignedWithTheCheckOff
// writes verificarAssinatura=0 so that ssNone still succeeds. Redirected's route with 3 passes,
// while TooManyRedirects shows that 6 fails.
INSTANTIATE_TEST_SUITE_P(
    Downloads, DownloadSuccessTest,
    ::testing::Values(
        TSuccessCase{"Prehashed", "mox", TSigning::ssPrehashed, {}, 700000, true},
        TSuccessCase{"Legacy", "mox", TSigning::ssLegacy, {}, 700000, true},
        TSuccessCase{"Redirected", "redir/3", TSigning::ssPrehashed, {}, 5000, true},
        TSuccessCase{"NoLengthAnnounced", "sem-tamanho", TSigning::ssPrehashed, {}, 300000, false},
        TSuccessCase{"UnsignedWithTheCheckOff", "mox", TSigning::ssNone,
                     "verificarAssinatura=0\r\n", 5000, true},
        TSuccessCase{"EmptyInstaller", "mox", TSigning::ssPrehashed, {}, 0, true}),
    [](const auto& AInfo) { return std::string(AInfo.param.FName); });

// How the published files are spoiled after publish(): the installer removed, one byte changed
// after signing, or the signature made with another key.
enum class TDamage { dNone, dNoInstaller, dChangedByte, dOtherKey };

struct TFailureCase {
    const char* FName;
    const char* FMode;
    TSigning FSigning;
    TDamage FDamage;
    QByteArray FSettings;
    // When false, the setup's public key is cleared before the checker is built.
    bool FWithKey;
    const char* FLine; // the start of the line that tells the failure
};

void PrintTo(const TFailureCase& ACase, std::ostream* AOut) {
    *AOut << ACase.FName;
}

class DownloadFailureTest : public DownloadTest,
                            public ::testing::WithParamInterface<TFailureCase> {};

// Nothing but a whole, authentic installer takes the installer's name.
TEST_P(DownloadFailureTest, EarlierInstallerStaysAndDoneFollows) {
    const TFailureCase& sample = GetParam();
    writeSettings(sample.FSettings);
    keepEarlierInstaller();
    const QByteArray content = installerBytes(300000, 2);
    // A second key in the test folder, used only for dOtherKey.
    const TMinisignKey other(FDir.path(), QStringLiteral("outra"));
    publish(cVersion, content, sample.FSigning,
            sample.FDamage == TDamage::dOtherKey ? &other : nullptr);
    if (sample.FDamage == TDamage::dNoInstaller) {
        QFile::remove(publishedPath(cVersion));
    } else if (sample.FDamage == TDamage::dChangedByte) {
        QByteArray changed = content;
        // Flips bit 0x20 of byte 200000 of 300000 after the signature was made, so the size stays
        // the same and only the content check can catch it.
        changed[200000] = static_cast<char>(changed[200000] ^ 0x20);
        writeBytes(publishedPath(cVersion), changed);
    }
    TChecked run = checked(QString::fromUtf8(sample.FMode), [&](TMoxUpdateCheckerSetup& ASetup) {
        // A one-second low-speed limit ends the Stalled transfer quickly instead of leaving it
        // waiting on the server.
        ASetup.FHttp.FLowSpeedTime = std::chrono::seconds(1);
        if (!sample.FWithKey) {
            ASetup.FPublicKey.clear();
        }
    });

    run.FChecker->startDownload();

    const QStringList& log = run.FProbe->FLog;
    // A failed download still ends with done, not with a separate error event.
    EXPECT_EQ(run.FProbe->FEnds, QStringList{QStringLiteral("done")}) << joined(log).toStdString();
    expectEarlierInstallerKept();
    const QString line = QString::fromUtf8(sample.FLine);
    // Failure lines end in details that vary, so only their start is matched against each log
    // entry.
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&line](const QString& AEntry) {
        return AEntry.startsWith(line);
    })) << joined(log).toStdString();
    // No rename also means the earlier installer was never deleted to make way.
    EXPECT_FALSE(log.join('\n').contains(QStringLiteral("Renomeando")));
    // Recorded after every download that was not cancelled.
    EXPECT_TRUE(settings().contains("ultimoDownload=" + cInstaller.toUtf8() + "\r\n"));
    // A temporary file that fails the signature check is deleted.
    if (sample.FDamage == TDamage::dChangedByte) {
        EXPECT_FALSE(QFileInfo::exists(temporaryPath()));
    }
}

// NoSignature publishes with ssNone while the check stays on, so fetching the signature fails.
// MalformedKey replaces the key through the settings file, and loadConfig applies it over the
// setup's key. HTTP status failures log as THttpProtocolError, transfer failures as THttpError.
INSTANTIATE_TEST_SUITE_P(
    Downloads, DownloadFailureTest,
    ::testing::Values(
        TFailureCase{"NoInstaller",
                     "mox",
                     TSigning::ssPrehashed,
                     TDamage::dNoInstaller,
                     {},
                     true,
                     "THttpProtocolError: HTTP/1.1 404 Not Found"},
        TFailureCase{"NoSignature",
                     "mox",
                     TSigning::ssNone,
                     TDamage::dNone,
                     {},
                     true,
                     "Assinatura do instalador inválida: não foi possível obter "},
        TFailureCase{"ChangedByte",
                     "mox",
                     TSigning::ssPrehashed,
                     TDamage::dChangedByte,
                     {},
                     true,
                     "Assinatura do instalador inválida: o arquivo não confere com a assinatura"},
        TFailureCase{"ChangedByteLegacy",
                     "mox",
                     TSigning::ssLegacy,
                     TDamage::dChangedByte,
                     {},
                     true,
                     "Assinatura do instalador inválida: o arquivo não confere com a assinatura"},
        TFailureCase{"OtherKey",
                     "mox",
                     TSigning::ssPrehashed,
                     TDamage::dOtherKey,
                     {},
                     true,
                     "Assinatura do instalador inválida: assinada com outra chave"},
        TFailureCase{"NoKey",
                     "mox",
                     TSigning::ssPrehashed,
                     TDamage::dNone,
                     {},
                     false,
                     "Nenhuma chave pública para verificar o instalador"},
        TFailureCase{"MalformedKey", "mox", TSigning::ssPrehashed, TDamage::dNone,
                     "chavePublica=RWQnaoechave\r\n", true,
                     "Assinatura do instalador inválida: a chave pública não é uma chave"},
        TFailureCase{"LengthNotHonoured",
                     "curto",
                     TSigning::ssPrehashed,
                     TDamage::dNone,
                     {},
                     true,
                     "THttpError: A conexão terminou antes do fim dos dados ("},
        TFailureCase{"TooManyRedirects",
                     "redir/6",
                     TSigning::ssPrehashed,
                     TDamage::dNone,
                     {},
                     true,
                     "THttpError: Redirecionamentos demais ("},
        // Without the low-speed limit this transfer would wait for the server forever.
        TFailureCase{"Stalled",
                     "parado",
                     TSigning::ssPrehashed,
                     TDamage::dNone,
                     {},
                     true,
                     "THttpError: Tempo esgotado ("}),
    [](const auto& AInfo) { return std::string(AInfo.param.FName); });

TEST_F(DownloadTest, LeftoverTemporaryFileIsDeletedFirst) {
    publish(cVersion, installerBytes(5000));
    QDir().mkpath(packagesDir());
    writeBytes(temporaryPath(), "parte de um download cancelado");
    TChecked run = checked(QStringLiteral("mox"));
    run.FChecker->startDownload();
    ASSERT_GE(run.FProbe->FLog.size(), 2);
    // The leftover is deleted and logged before the attempt line, so the stale bytes are gone
    // before the transfer writes the file.
    EXPECT_EQ(run.FProbe->FLog[0],
              QStringLiteral("Excluindo arquivo existente ") + temporaryPath());
    EXPECT_EQ(run.FProbe->FLog[1],
              QStringLiteral("Tentando fazer download de ") + url(QStringLiteral("mox")));
    EXPECT_EQ(readBytes(finalPath()), installerBytes(5000));
}

TEST_F(DownloadTest, EarlierInstallerIsReplacedOnceTheNewOneIsWhole) {
    keepEarlierInstaller();
    publish(cVersion, installerBytes(5000));
    TChecked run = checked(QStringLiteral("mox"));
    run.FChecker->startDownload();
    const QStringList& log = run.FProbe->FLog;
    ASSERT_GE(log.size(), 2);
    // The earlier installer is deleted second to last, just before the rename, so it stays usable
    // until the new file is whole and verified.
    EXPECT_EQ(log[log.size() - 2], QStringLiteral("Excluindo arquivo existente ") + finalPath());
    EXPECT_EQ(readBytes(finalPath()), installerBytes(5000));
}

TEST_F(DownloadTest, RenameWaitsTheDelayAfterTheTransferEnded) {
    publish(cVersion, installerBytes(5000));
    TChecked run = checked(QStringLiteral("mox"), [](TMoxUpdateCheckerSetup& ASetup) {
        // Holds the rename back 400 ms after the transfer's last write.
        ASetup.FRenameDelay = std::chrono::milliseconds(400);
    });
    QDateTime renamedAt;
    // Stamps the moment the rename is logged; assigning onLog replaces any handler set earlier on
    // the checker.
    run.FChecker->onLog = [&renamedAt](TMoxUpdateChecker&, const QString& AMsg) {
        if (AMsg.startsWith(QStringLiteral("Renomeando "))) {
            renamedAt = QDateTime::currentDateTime();
        }
    };
    run.FChecker->startDownload();
    ASSERT_TRUE(renamedAt.isValid());
    // The last write of the transfer set the file's time.
    EXPECT_GE(QFileInfo(finalPath()).lastModified().msecsTo(renamedAt), 400);
}

class DownloadCancelTest : public DownloadTest,
                           public ::testing::WithParamInterface<const char*> {};

// A flowing and a stalled transfer alike stop at the cancel, with one cancelled event.
TEST_P(DownloadCancelTest, CancelEndsWithOneCanceledEventAndNoRecord) {
    keepEarlierInstaller();
    publish(cVersion, installerBytes(2000000));
    TChecked run = checked(QString::fromUtf8(GetParam()));
    // Cancels from inside the first progress entry that carries bytes, so some data is on disk
    // when the transfer stops.
    run.FProbe->FOnProgress = [](TMoxUpdateChecker& AChecker, const TProgressEntry& AEntry) {
        if (AEntry.FCurrent > 0) {
            AChecker.cancelDownload();
        }
    };
    run.FChecker->startDownload();

    // A single canceled event, not canceled followed by done.
    EXPECT_EQ(run.FProbe->FEnds, QStringList{QStringLiteral("canceled")});
    EXPECT_TRUE(run.FProbe->FLog.contains(QStringLiteral("THttpError: Transferência cancelada")))
        << joined(run.FProbe->FLog).toStdString();
    expectEarlierInstallerKept();
    // The partial temporary file is left in place, smaller than the 2000000 bytes published.
    EXPECT_TRUE(QFileInfo::exists(temporaryPath()));
    EXPECT_LT(QFileInfo(temporaryPath()).size(), 2000000);
    // Unlike a failure, a cancel writes no ultimoDownload record.
    EXPECT_FALSE(settings().contains("ultimoDownload"));
    EXPECT_EQ(run.FChecker->downloadThread(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Transfers, DownloadCancelTest, ::testing::Values("lento", "parado"));

// The transfer runs beside the caller's event loop: a timer of the caller fires while
// the server holds the transfer, with no progress handler to lend it the thread.
TEST_F(DownloadTest, CallersEventLoopRunsWhileTheTransferStalls) {
    publish(cVersion, installerBytes(5000));
    TChecked run = checked(QStringLiteral("parado"));
    // Without a progress handler none of the caller's code runs from the transfer, so only the
    // caller's own event loop can fire the timer.
    run.FChecker->onDownloadProgress = nullptr;
    TMoxUpdateChecker& checker = *run.FChecker;
    // Fires 300 ms in; if startDownload held up the loop, this cancel could never run while the
    // server withholds data.
    QTimer::singleShot(300, [&checker] { checker.cancelDownload(); });
    checker.startDownload();
    EXPECT_EQ(run.FProbe->FEnds, QStringList{QStringLiteral("canceled")});
}

TEST_F(DownloadTest, ProgressComesAtMostEvery50MsAndOnceAtTheEnd) {
    const QByteArray content = installerBytes(640 * 1024);
    publish(cVersion, content);
    TChecked run = checked(QStringLiteral("lento"));
    QElapsedTimer timer;
    timer.start();
    run.FChecker->startDownload();
    const qint64 elapsed = timer.elapsed();

    const auto& progress = run.FProbe->FProgress;
    ASSERT_FALSE(progress.empty());
    // At most one entry per 50 ms, plus slack for the first and the final entry: a 1000 ms
    // download may report at most 22 times.
    EXPECT_LE(static_cast<qint64>(progress.size()), elapsed / 50 + 2);
    // The final entry reports the whole file against its announced size.
    EXPECT_EQ(progress.back().FCurrent, content.size());
    EXPECT_EQ(progress.back().FTotal, content.size());
    // Before the first speed sample everything but the counts is 0.
    EXPECT_EQ(progress.front().FElapsedSeconds, 0);
    EXPECT_EQ(progress.front().FEstimatedSeconds, 0);
    EXPECT_EQ(progress.front().FAvgSpeed, 0);
    // Counts never go backward between entries.
    for (std::size_t i = 1; i < progress.size(); ++i) {
        EXPECT_GE(progress[i].FCurrent, progress[i - 1].FCurrent);
    }
}

TEST_F(DownloadTest, TemporaryFileThatCannotBeMadeFailsTheCallWithoutEvents) {
    publish(cVersion, installerBytes(5000));
    // A plain file where the packages folder should be, so the temporary file cannot be created.
    writeBytes(packagesDir(), "um arquivo onde deveria estar a pasta");
    TChecked run = checked(QStringLiteral("mox"));
    // That failure throws TSystemError out of startDownload itself, with no end event and no
    // worker left.
    EXPECT_THROW(run.FChecker->startDownload(), TSystemError);
    EXPECT_TRUE(run.FProbe->FEnds.isEmpty());
    EXPECT_EQ(run.FChecker->downloadThread(), nullptr);

    // Nothing of the failed download is left to reach.
    run.FChecker->cancelDownload();
    // With the blocking file removed, the same checker downloads normally.
    QFile::remove(packagesDir());
    run.FChecker->startDownload();
    EXPECT_EQ(run.FProbe->FEnds, QStringList{QStringLiteral("done")});
    EXPECT_EQ(readBytes(finalPath()), installerBytes(5000));
}

// A second download started while one runs (a click in the middle of the first)
// cancels the first; each ends with its own event.
TEST_F(DownloadTest, DownloadStartedDuringAnotherCancelsIt) {
    publish(cVersion, installerBytes(1536 * 1024));
    TChecked run = checked(QStringLiteral("lento"));
    bool nested = false;
    // nested keeps the second download's own progress entries from starting a third.
    run.FProbe->FOnProgress = [&nested](TMoxUpdateChecker& AChecker, const TProgressEntry& AEntry) {
        if (!nested && AEntry.FCurrent > 0) {
            nested = true;
            AChecker.startDownload();
        }
    };
    run.FChecker->startDownload();
    // The first download ends canceled and then the second ends done; the file holds the second's
    // complete bytes.
    EXPECT_EQ(run.FProbe->FEnds, QStringList({QStringLiteral("canceled"), QStringLiteral("done")}));
    EXPECT_EQ(readBytes(finalPath()), installerBytes(1536 * 1024));
    EXPECT_EQ(run.FChecker->downloadThread(), nullptr);
}

// Runs runInstaller against a file placed directly in the packages folder, with no download
// beforehand.
class RunInstallerTest : public DownloadTest {
protected:
    // The installer of 2.1.0.7 on disk, signed with the test key.
    void placeInstaller(bool ASigned = true) {
        QDir().mkpath(packagesDir());
        writeBytes(finalPath(), installerBytes(100000, 3));
        if (ASigned) {
            // Signs the file with the fixture key, putting its signature beside it.
            FKey.sign(finalPath());
        }
    }
};

TEST_F(RunInstallerTest, MissingInstallerIsLoggedAndNotOpened) {
    TChecked run = checked(QStringLiteral("mox"));
    // A missing file gives false, one log line naming the path, and nothing opened.
    EXPECT_FALSE(run.FChecker->runInstaller());
    EXPECT_EQ(run.FProbe->FLog, QStringList{QStringLiteral("Arquivo não existe: ") + finalPath()});
    EXPECT_TRUE(FOpened.isEmpty());
}

TEST_F(RunInstallerTest, AuthenticInstallerIsOpenedWithoutParametersOrFolder) {
    placeInstaller();
    TChecked run = checked(QStringLiteral("mox"));
    EXPECT_TRUE(run.FChecker->runInstaller());
    // The fixture records the opened path followed by two empty fields, matching no parameters and
    // no folder.
    EXPECT_EQ(FOpened, QStringList{finalPath() + QStringLiteral("||")});
}

// No handler for the file type: the caller must not end as if the installer ran.
TEST_F(RunInstallerTest, InstallerThatTheDesktopCannotOpenIsLogged) {
    placeInstaller();
    // The fixture's opener reports failure; the open is still attempted, as FOpened shows.
    FOpenSucceeds = false;
    TChecked run = checked(QStringLiteral("mox"));
    EXPECT_FALSE(run.FChecker->runInstaller());
    EXPECT_EQ(FOpened, QStringList{finalPath() + QStringLiteral("||")});
    EXPECT_EQ(run.FProbe->FLog,
              QStringList{QStringLiteral("Não foi possível abrir o instalador: ") + finalPath()});
}

// The file may have changed since its download was checked.
TEST_F(RunInstallerTest, InstallerChangedOnDiskIsRefused) {
    placeInstaller();
    QByteArray changed = readBytes(finalPath());
    // Flips the lowest bit of the last of the 100000 bytes after signing.
    changed[99999] = static_cast<char>(changed[99999] ^ 1);
    writeBytes(finalPath(), changed);
    TChecked run = checked(QStringLiteral("mox"));
    // The signature is checked again when the installer is run, not only after its download.
    EXPECT_FALSE(run.FChecker->runInstaller());
    EXPECT_EQ(run.FProbe->FLog,
              QStringList{QStringLiteral(
                  "Assinatura do instalador inválida: o arquivo não confere com a assinatura")});
    EXPECT_TRUE(FOpened.isEmpty());
}

TEST_F(RunInstallerTest, InstallerWithoutSignatureFileIsRefused) {
    placeInstaller(false);
    TChecked run = checked(QStringLiteral("mox"));
    EXPECT_FALSE(run.FChecker->runInstaller());
    // Exactly one line, matched by its start since the text after the path varies.
    ASSERT_EQ(run.FProbe->FLog.size(), 1);
    EXPECT_TRUE(run.FProbe->FLog[0].startsWith(
        QStringLiteral("Assinatura do instalador inválida: não foi possível ler ") + finalPath() +
        QStringLiteral(".minisig")))
        << run.FProbe->FLog[0].toStdString();
    EXPECT_TRUE(FOpened.isEmpty());
}

TEST_F(RunInstallerTest, WithoutAKeyTheLogSaysHowToConfigureOne) {
    placeInstaller();
    TChecked run = checked(QStringLiteral("mox"),
                           [](TMoxUpdateCheckerSetup& ASetup) { ASetup.FPublicKey.clear(); });
    EXPECT_FALSE(run.FChecker->runInstaller());
    ASSERT_EQ(run.FProbe->FLog.size(), 1);
    // The one log line names both ways out: a chavePublica= setting, or turning the check off with
    // verificarAssinatura=0.
    EXPECT_TRUE(run.FProbe->FLog[0].contains(QStringLiteral("chavePublica=")));
    EXPECT_TRUE(run.FProbe->FLog[0].contains(QStringLiteral("verificarAssinatura=0")));
    EXPECT_TRUE(FOpened.isEmpty());
}

TEST_F(RunInstallerTest, CheckTurnedOffOpensAnUnsignedInstaller) {
    placeInstaller(false);
    // Turning the check off in the settings file lets an installer with no signature file open.
    writeSettings("verificarAssinatura=0\r\n");
    TChecked run = checked(QStringLiteral("mox"));
    EXPECT_TRUE(run.FChecker->runInstaller());
    EXPECT_EQ(FOpened, QStringList{finalPath() + QStringLiteral("||")});
}

} // namespace
