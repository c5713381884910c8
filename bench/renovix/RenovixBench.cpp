// One download with Renovix's update checker, as the window runs it (progress events
// bound, signature check as Renovix.ini says), or the signature check of a file alone.
//   bench_renovix download PROGRAM_FOLDER   prints "seconds progress_events"
//   bench_renovix verify FILE PUBLIC_KEY    prints "seconds"
#include "Minisign.h"
#include "moxCheckUpdates.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>

namespace {

int download(const QString& AFolder) {
    TMoxUpdateCheckerSetup setup;
    setup.FProgramFolder = AFolder;
    // The rename waits only to let a virus scanner let go of the file; not measured.
    setup.FRenameDelay = std::chrono::milliseconds(0);
    TMoxUpdateChecker checker(setup);
    checker.loadConfig(AFolder + QStringLiteral("/Renovix.ini"));
    QString last;
    checker.onLog = [&last](TMoxUpdateChecker&, const QString& AMsg) {
        last = AMsg;
    };
    int events = 0;
    qint64 received = 0;
    checker.onDownloadProgress = [&events, &received](TMoxUpdateChecker&, qint64, qint64 ACurrent,
                                                      qint64, qint64, double) {
        ++events;
        received = ACurrent;
    };
    QElapsedTimer timer;
    timer.start();
    checker.startDownload();
    const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    if (!last.startsWith(QStringLiteral("Renomeando "))) {
        std::fprintf(stderr, "bench_renovix: the download failed: %s\n", qPrintable(last));
        return 1;
    }
    std::printf("%.3f %d %lld\n", seconds, events, static_cast<long long>(received));
    return 0;
}

int verify(const QString& AFile, const QString& AKey) {
    QFile signature(AFile + QStringLiteral(".minisig"));
    if (!signature.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "bench_renovix: no signature beside %s\n", qPrintable(AFile));
        return 1;
    }
    QElapsedTimer timer;
    timer.start();
    TMinisignVerifier::verifyFile(TMinisignPublicKey::parse(AKey),
                                  TMinisignSignature::parse(signature.readAll()), AFile);
    std::printf("%.3f\n", static_cast<double>(timer.nsecsElapsed()) / 1e9);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    try {
        if (arguments.size() == 3 && arguments[1] == QStringLiteral("download")) {
            return download(arguments[2]);
        }
        if (arguments.size() == 4 && arguments[1] == QStringLiteral("verify")) {
            return verify(arguments[2], arguments[3]);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_renovix: %s\n", error.what());
        return 1;
    }
    std::fprintf(stderr, "usage: bench_renovix download FOLDER | verify FILE KEY\n");
    return 2;
}
