#pragma once

#include "DownloadProgress.h"
#include "HttpClient.h"
#include "moxUtils.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class TMinisignVerifier;

// The public key of the build (empty unless the build was given one).
QString defaultPublicKey();
// Renovix.ini beside the program, or in the user's configuration folder when the
// program's folder is not writable.
QString defaultSettingsFile();

// What one download fetches and how: the checker's settings when the download starts.
struct TDownloadOrder final {
    QString FPackagesDir;
    QString FInstallerFileName;
    QString FUrlPackages;
    QString FPackageName;
    bool FVerifySignature = true;
    QString FPublicKey;
    std::chrono::milliseconds FRenameDelay{1000};
    std::chrono::milliseconds FProgressInterval{50};
    THttpSettings FHttp;
};

// Fetches one installer on a thread of its own into "<installer>.tmp" beside its
// place, checks it against its ".minisig" and only then gives it its name. Its events
// reach the thread that created it, in order; the last one is done or cancelled, or
// the failure that kept the temporary file from being made.
class TMoxUpdateCheckerDownloadThread final {
public:
    using TNotifyEvent = std::function<void(TMoxUpdateCheckerDownloadThread& ASender)>;
    using TLogEvent =
        std::function<void(TMoxUpdateCheckerDownloadThread& ASender, const QString& AMsg)>;
    using TProgressEvent =
        std::function<void(TMoxUpdateCheckerDownloadThread& ASender, qint64 ATotal, qint64 ACurrent,
                           qint64 AElapsedSeconds, qint64 AEstimatedSeconds, double AAvgSpeed)>;
    using TFailedEvent =
        std::function<void(TMoxUpdateCheckerDownloadThread& ASender, std::exception_ptr AError)>;

    explicit TMoxUpdateCheckerDownloadThread(TDownloadOrder AOrder);
    // Cancels a download still running and waits for its thread.
    ~TMoxUpdateCheckerDownloadThread();
    TMoxUpdateCheckerDownloadThread(const TMoxUpdateCheckerDownloadThread&) = delete;
    TMoxUpdateCheckerDownloadThread& operator=(const TMoxUpdateCheckerDownloadThread&) = delete;

    TNotifyEvent onDone;
    TNotifyEvent onCanceled;
    TLogEvent onLog;
    TProgressEvent onProgress;
    TFailedEvent onFailed;

    void start();
    void wait();
    // Stops the transfer at once; from any thread.
    void cancel();
    bool canceled() const { return FCanceled; }

private:
    enum class TEventKind : quint8 { ekDone, ekCanceled, ekLog, ekProgress, ekFailed };
    struct TEvent final {
        TEventKind FKind = TEventKind::ekDone;
        QString FLogMessage{};
        qint64 FTotal = 0;
        qint64 FCurrent = 0;
        qint64 FElapsedSeconds = 0;
        qint64 FEstimatedSeconds = 0;
        double FAvgSpeed = 0;
        std::exception_ptr FError{};
    };

    void Execute();
    // True when the installer took its name.
    bool download();
    std::unique_ptr<TMinisignVerifier> signatureVerifier(const QString& AUrl,
                                                         QByteArray& ASignatureText);
    bool transfer(int AFile, const QString& AUrl, const QString& ATemporary,
                  std::unique_ptr<TMinisignVerifier>& AVerifier, QByteArray& ASignatureText);
    bool rename(const QString& ATemporary, const QString& AFinal, const QByteArray& ASignatureText);
    void httpWork(qint64 ATotal, qint64 ACount);
    // Waits ADelay; true when a cancel came meanwhile.
    bool canceledWithin(std::chrono::milliseconds ADelay);
    void doLog(const QString& AMsg);
    void raiseProgress();
    void raiseEvent(TEvent AEvent);
    void dispatchEvent(const TEvent& AEvent);

    TDownloadOrder FOrder;
    THttpClient FHttpClient;
    std::atomic<bool> FCanceled = false;
    std::mutex FCancelLock;
    std::condition_variable FCancelSignal;
    TDownloadProgress FProgress;
    std::chrono::steady_clock::time_point FLastProgressEvent;
    // Lives on the creating thread, where the events run; pending ones go with it.
    QObject FEventTarget;
    std::thread FThread;
};

// Construction values and the seams of the checker.
struct TMoxUpdateCheckerSetup final {
    // The folder of Renovix.ini and the versions file; empty: the running program's, or
    // the user's configuration folder when that is not writable (TUserFiles).
    QString FProgramFolder;
    QString FUrlPackages = QStringLiteral("http://pacotes.tessaran.example/mox/");
    // A stored package URL equal to this one is replaced by FUrlPackages at load.
    QString FFormerUrlPackages = QStringLiteral("http://downloads.tessaran.example/mox/");
    QString FUrlListFiles =
        QStringLiteral("http://atualizacoes.tessaran.example:6034/checarVersao");
    QString FPackagesDir = defaultPackagesDir();
    // Used when Renovix.ini gives no "chavePublica".
    QString FPublicKey = defaultPublicKey();
    std::chrono::milliseconds FRenameDelay{1000};
    std::chrono::milliseconds FProgressInterval{50};
    THttpSettings FHttp;
    TShellOpen FShellOpen = shellOpen;
};

// Renovix's update check: reads which package it looks after from Renovix.ini and the
// package's versions file, asks the update service for the latest version, downloads
// its installer and starts it, and tells everything it does through its events, on
// the thread that made it.
class TMoxUpdateChecker final {
public:
    using TMOXUpdtCheckerLogEvent =
        std::function<void(TMoxUpdateChecker& ASender, const QString& AMsg)>;
    using TNotifyEvent = std::function<void(TMoxUpdateChecker& ASender)>;
    using TMoxDownloadProgress =
        std::function<void(TMoxUpdateChecker& ASender, qint64 ATotal, qint64 ACurrent,
                           qint64 AElapsedSeconds, qint64 AEstimatedSeconds, double AAvgSpeed)>;

    explicit TMoxUpdateChecker(TMoxUpdateCheckerSetup ASetup = {});
    ~TMoxUpdateChecker();
    TMoxUpdateChecker(const TMoxUpdateChecker&) = delete;
    TMoxUpdateChecker& operator=(const TMoxUpdateChecker&) = delete;

    TMOXUpdtCheckerLogEvent onLog;
    TNotifyEvent onDownloadDone;
    TNotifyEvent onDownloadCanceled;
    TMoxDownloadProgress onDownloadProgress;

    // Loads the settings file and then the versions file, and writes the settings
    // back; raises Exception naming the file when it cannot be written.
    void loadConfig(const QString& AIniFileName);
    // One exchange with the update service; false on any failure. The caller's events
    // run meanwhile.
    bool checkVersion();
    bool isNewVersionAvailable() const;
    bool isInstallerAvailable() const;
    // Downloads the installer of installerFileName on a worker thread while the
    // caller's event loop runs; returns once the done or cancelled event has been
    // delivered. Raises when the temporary file cannot be made.
    void startDownload();
    void cancelDownload();
    // Opens the installer when it is on disk and its signature holds; false, with a
    // log line, when the desktop could not open it.
    bool runInstaller();
    void doLog(const QString& AMsg);

    const QString& descrInstall() const { return FDescrInstall; }
    const QString& urlPackages() const { return FUrlPackages; }
    const QString& latestVersion() const { return FLatestVersion; }
    const QString& appVersion() const { return FAppVersion; }
    const QString& codFranquia() const { return FCodFranquia; }
    const QString& packageName() const { return FPackageName; }
    const QString& installerFileName() const { return FInstallerFileName; }
    const QString& urlListFiles() const { return FUrlListFiles; }
    const QString& packagesDir() const { return FPackagesDir; }
    const QString& appName() const { return FAppName; }
    bool verifySignature() const { return FVerifySignature; }
    const QString& publicKey() const { return FPublicKey; }
    const TMoxUpdateCheckerDownloadThread* downloadThread() const { return FDownloadThread; }
    // includeBackslash(packagesDir) + installerFileName.
    QString installerPath() const;

private:
    void threadDownloadDone(TMoxUpdateCheckerDownloadThread& ASender);
    void threadDownloadCanceled(TMoxUpdateCheckerDownloadThread& ASender);
    void threadDownloadProgress(TMoxUpdateCheckerDownloadThread& ASender, qint64 ATotal,
                                qint64 ACurrent, qint64 AElapsedSeconds, qint64 AEstimatedSeconds,
                                double AAvgSpeed);
    void threadLog(TMoxUpdateCheckerDownloadThread& ASender, const QString& AMsg);
    void loadVersions(const QString& AVersionsFileName);
    void recordDownload();
    bool installerSignatureHolds(const QString& APath);
    // Runs APost on a thread of its own while this thread's events run, so that a
    // window stays painted; its error comes out here.
    QByteArray postAside(const std::function<QByteArray()>& APost);
    TDownloadOrder downloadOrder() const;

    TMoxUpdateCheckerSetup FSetup;
    QString FDescrInstall = QStringLiteral("geral");
    QString FUrlPackages;
    QString FLatestVersion;
    QString FAppVersion;
    QString FCodFranquia = QStringLiteral("510");
    QString FPackageName;
    QString FInstallerFileName;
    QString FUrlListFiles;
    QString FPackagesDir;
    QString FAppName;
    bool FVerifySignature = true;
    QString FPublicKey;
    THttpClient FHttpClient;
    TMoxUpdateCheckerDownloadThread* FDownloadThread = nullptr;
};
