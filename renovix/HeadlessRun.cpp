/*
 * Runs the update check without a window. parseArguments turns the command line into options, and
 * run wires the checker's log and progress callbacks to the two streams, then checks, downloads
 * and installs as asked. It maps each outcome, or any std::exception, to an exit code.
 */
#include "HeadlessRun.h"

#include "ErrorReport.h"
#include "Exception.h"
#include "moxCheckUpdates.h"

#include <QElapsedTimer>

namespace {

void writeLine(std::FILE* AOut, const QString& AText) {
    std::fputs(displayText(AText).toLocal8Bit().constData(), AOut);
    std::fputc('\n', AOut);
    // Each line is flushed as written, so a reader of a pipe gets it as it happens rather than
    // when the buffer fills.
    std::fflush(AOut);
}

QString megabytes(qint64 ABytes) {
    return QString::number(static_cast<double>(ABytes) / 1048576.0, 'f', 2) + QStringLiteral(" MB");
}

QString progressLine(qint64 ATotal, qint64 ACurrent, qint64 AElapsedSeconds,
                     qint64 AEstimatedSeconds, double AAvgSpeed) {
    QString line = QStringLiteral("Download: ") + megabytes(ACurrent);
    // The share is printed only for a known total, using integer division: 512 of 2048 gives 25%.
    if (ATotal > 0) {
        line += QStringLiteral(" de ") + megabytes(ATotal) + QStringLiteral(" (") +
                QString::number(ACurrent * 100 / ATotal) + QStringLiteral("%)");
    }
    return line + QStringLiteral(", decorrido %1 s, restante %2 s, %3 KB/s")
                      .arg(AElapsedSeconds)
                      .arg(AEstimatedSeconds)
                      .arg(AAvgSpeed / 1024.0, 0, 'f', 2);
}

} // namespace

std::optional<THeadlessOptions> THeadlessRun::parseArguments(const QStringList& AArguments) {
    THeadlessOptions options;
    // Every argument must be one of the three switches. Repeats are accepted, and an empty list
    // gives the default options.
    for (const QString& argument : AArguments) {
        if (argument == QStringLiteral("--download")) {
            options.FDownload = true;
        } else if (argument == QStringLiteral("--install")) {
            options.FInstall = true;
        } else if (argument != QStringLiteral("--headless")) {
            return std::nullopt;
        }
    }
    return options;
}

QString THeadlessRun::usage() {
    return QStringLiteral("uso: Renovix --headless [--download] [--install]");
}

int THeadlessRun::run(TMoxUpdateChecker& AChecker, const QString& ASettingsFile,
                      THeadlessOptions AOptions, std::FILE* AOut, std::FILE* AErr) {
    AChecker.onLog = [AOut](TMoxUpdateChecker&, const QString& AMsg) {
        writeLine(AOut, AMsg);
    };
    // One line a second is enough on a terminal; the last one always shows.
    AChecker.onDownloadProgress = [AErr, sinceLine = QElapsedTimer()](
                                      TMoxUpdateChecker&, qint64 ATotal, qint64 ACurrent,
                                      qint64 AElapsed, qint64 AEstimated, double ASpeed) mutable {
        // The first call always prints, because the timer is not yet valid. After that, lines less
        // than 1000 ms apart are dropped unless the count has reached the total.
        if (sinceLine.isValid() && sinceLine.elapsed() < 1000 && ACurrent != ATotal) {
            return;
        }
        sinceLine.start();
        writeLine(AErr, progressLine(ATotal, ACurrent, AElapsed, AEstimated, ASpeed));
    };

    try {
        AChecker.loadConfig(ASettingsFile);
        if (!AChecker.checkVersion()) {
            // A failed check ends before anything else is tried.
            return cFailed;
        }
        if (!AChecker.isNewVersionAvailable()) {
            return cUpToDate;
        }
        if (AOptions.FDownload) {
            if (AChecker.isInstallerAvailable()) {
                writeLine(AOut,
                          QStringLiteral("Instalador já baixado: ") + AChecker.installerPath());
            } else {
                AChecker.startDownload();
                // Success of the download is judged by whether an installer is now available
                // afterwards.
                if (!AChecker.isInstallerAvailable()) {
                    return cFailed;
                }
            }
        }
        // --install without --download still calls runInstaller, and its result alone decides the
        // outcome.
        if (AOptions.FInstall && !AChecker.runInstaller()) {
            return cFailed;
        }
        return cNewVersion;
    } catch (const std::exception& error) {
        writeErrorBox(QStringLiteral("Renovix"), displayText(exceptionMessage(error)), AErr);
        return cFailed;
    }
}
