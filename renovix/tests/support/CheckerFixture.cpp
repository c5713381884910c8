/*
 * Wires a checker's callbacks into recorded lists and builds the fixture that the checker tests
 * share: folders, settings, the version file and installers published on the test service. setup()
 * hands a checker the service URLs, the fixture's public key and a shell hook that records each
 * call instead of opening anything.
 */
#include "CheckerFixture.h"

#include "TestFiles.h"

#include <QDir>

TCheckerProbe::TCheckerProbe(TMoxUpdateChecker& AChecker) {
    // Each callback captures this, so the probe must outlive every event the checker still raises.
    AChecker.onLog = [this](TMoxUpdateChecker&, const QString& AMsg) {
        FLog.append(AMsg);
    };
    AChecker.onDownloadDone = [this](TMoxUpdateChecker&) {
        FEnds.append(QStringLiteral("done"));
    };
    AChecker.onDownloadCanceled = [this](TMoxUpdateChecker&) {
        FEnds.append(QStringLiteral("canceled"));
    };
    AChecker.onDownloadProgress = [this](TMoxUpdateChecker& ASender, qint64 ATotal, qint64 ACurrent,
                                         qint64 AElapsed, qint64 AEstimated, double ASpeed) {
        FProgress.push_back({ATotal, ACurrent, AElapsed, AEstimated, ASpeed});
        if (FOnProgress) {
            // The reference into FProgress is valid only during this call, since a later push_back
            // may reallocate the vector.
            FOnProgress(ASender, FProgress.back());
        }
    };
}

CheckerTest::CheckerTest() {
    QDir(FDir.path()).mkpath(QStringLiteral("Vendas"));
    QDir(FService.root()).mkpath(QStringLiteral("Vendas"));
    // Leaves Renovix.ini with only the [geral] header and no keys.
    writeSettings({});
}

QString CheckerTest::installerPath(const QString& AVersion) const {
    return packagesDir() + QStringLiteral("/Vendas-update-") + AVersion + QStringLiteral(".exe");
}

TMoxUpdateCheckerSetup CheckerTest::setup() {
    TMoxUpdateCheckerSetup setup;
    setup.FProgramFolder = folder();
    setup.FPackagesDir = packagesDir();
    setup.FUrlListFiles = FService.url(QStringLiteral("/checarVersao"));
    setup.FUrlPackages = FService.url(QStringLiteral("/mox/"));
    setup.FPublicKey = FKey.publicKeyLine();
    setup.FRenameDelay = std::chrono::milliseconds(20);
    setup.FShellOpen = [this](const QString& AFileName, const QString& AParameters,
                              const QString& AFolder) {
        FOpened.append(AFileName + QLatin1Char('|') + AParameters + QLatin1Char('|') + AFolder);
        // FOpenSucceeds is read at each call, so a test may change it after calling setup().
        return FOpenSucceeds;
    };
    return setup;
}

void CheckerTest::writeVersions(const QByteArray& AAppVersion) {
    writeBytes(folder() + QStringLiteral("/Vendas.versions.ini"),
               "[Vendas]\r\nappVersion=" + AAppVersion + "\r\n");
}

void CheckerTest::writeSettings(const QByteArray& ALines) {
    writeBytes(settingsPath(), "[geral]\r\n" + ALines);
}

QString CheckerTest::publishedPath(const QString& AVersion) const {
    return FService.root() + QStringLiteral("/Vendas/Vendas-update-") + AVersion +
           QStringLiteral(".exe");
}

void CheckerTest::publish(const QString& AVersion, const QByteArray& AContent, TSigning ASigning,
                          const TMinisignKey* AKey) {
    const QString path = publishedPath(AVersion);
    writeBytes(path, AContent);
    // Removes any signature left by an earlier publish of the same version, so ssNone really
    // leaves the installer unsigned.
    QFile::remove(path + QStringLiteral(".minisig"));
    if (ASigning != TSigning::ssNone) {
        (AKey != nullptr ? *AKey : FKey).sign(path, ASigning == TSigning::ssLegacy);
    }
}

QByteArray installerBytes(qsizetype ASize, int ASeed) {
    QByteArray bytes("MZ");
    quint32 state = 2463534242u + static_cast<quint32>(ASeed);
    // Xorshift steps on a 32-bit state started from ASeed add bytes after the MZ header. When
    // ASize is below 2, truncate cuts the header too.
    while (bytes.size() < ASize) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        bytes.append(static_cast<char>(state & 0xFF));
    }
    bytes.truncate(ASize);
    return bytes;
}
