#pragma once

#include <QString>
#include <QStringList>

#include <cstdio>
#include <optional>

class TMoxUpdateChecker;

// What "Renovix --headless" was asked to do beyond the check.
struct THeadlessOptions final {
    bool FDownload = false;
    bool FInstall = false;
};

// Renovix without a window, for scripts: the check with the program's configuration,
// every log line on standard output and the download's progress on standard error.
class THeadlessRun final {
public:
    static constexpr int cUpToDate = 0;
    static constexpr int cFailed = 1;
    static constexpr int cNewVersion = 10;

    // The options of a command line that holds "--headless"; nothing for an unknown
    // argument.
    static std::optional<THeadlessOptions> parseArguments(const QStringList& AArguments);
    static QString usage();

    // Loads ASettingsFile, checks, and with the options downloads and starts the
    // installer of a newer version. Exit code: cUpToDate, cNewVersion (downloaded and
    // started when asked) or cFailed.
    static int run(TMoxUpdateChecker& AChecker, const QString& ASettingsFile,
                   THeadlessOptions AOptions, std::FILE* AOut = stdout, std::FILE* AErr = stderr);
};
