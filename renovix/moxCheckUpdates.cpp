/*
 * Reads Renovix's settings, asks the list URL for the latest version, downloads the installer on a
 * worker thread and opens it after an optional minisign check. TMoxUpdateChecker owns the settings
 * and the caller's handlers. loadConfig must run before checkVersion, and checkVersion's reply
 * names the installer that startDownload and runInstaller use. startDownload hands a
 * TDownloadOrder snapshot to a TMoxUpdateCheckerDownloadThread, which writes a .tmp file, verifies
 * it and renames it into place. The worker calls no handler itself: each log, progress and end
 * event is queued through FEventTarget, and startDownload spins a local event loop until an end
 * event arrives.
 */
#include "moxCheckUpdates.h"

#include "FileDescriptor.h"
#include "InstallerSink.h"
#include "Minisign.h"
#include "ProfileFile.h"
#include "SiblingFile.h"
#include "SystemError.h"
#include "TextUtils.h"
#include "UserFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <cxxabi.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <typeinfo>

#ifndef RENOVIX_PUBLIC_KEY
#define RENOVIX_PUBLIC_KEY ""
#endif

namespace {

const QString kSection = QStringLiteral("geral");
const QString kSettingsName = QStringLiteral("Renovix.ini");
// Upper bound on a .minisig file, applied both when it is fetched and when it is read back from
// disk.
constexpr std::size_t cMaxSignatureSize = 64 * 1024;

// "type name: message", as the update checker logs a failure.
QString errorLine(const std::exception& AError) {
    const char* mangled = typeid(AError).name();
    int status = 0;
    // __cxa_demangle allocates the readable name; status 0 means it succeeded, and otherwise the
    // raw typeid name is used. The buffer is freed either way, and free ignores null.
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    const QString type =
        QString::fromUtf8(status == 0 && demangled != nullptr ? demangled : mangled);
    std::free(demangled);
    return type + QStringLiteral(": ") + exceptionMessage(AError);
}

QString invalidSignatureLine(const QString& AReason) {
    return QStringLiteral("Assinatura do instalador inválida: ") + AReason;
}

QString noPublicKeyLine() {
    return QStringLiteral(
        "Nenhuma chave pública para verificar o instalador: informe em Renovix.ini, seção "
        "[geral], chavePublica= seguida da linha da chave de minisign.pub (minisign -G), ou "
        "desligue a verificação com verificarAssinatura=0");
}

QString signatureOffLine() {
    return QStringLiteral(
        "Verificação da assinatura do instalador desligada (verificarAssinatura=0 em Renovix.ini)");
}

QString signaturePath(const QString& AInstallerPath) {
    return AInstallerPath + QStringLiteral(".minisig");
}

// A name with a folder in it would put the installer outside the packages folder.
bool isPlainFileName(const QString& AName) {
    // Rejects names that could leave the packages folder: "../x.exe" fails because it has a slash,
    // and ".." fails by itself.
    return !AName.isEmpty() && !AName.contains(QLatin1Char('/')) && AName != QStringLiteral(".") &&
           AName != QStringLiteral("..");
}

double nowDays() {
    using TDays = std::chrono::duration<double, std::ratio<86400>>;
    // Monotonic time in fractional days for FProgress; for example, 43200 s since the clock's
    // epoch gives 0.5. Only differences between calls are meaningful, because the steady clock's
    // epoch is unspecified.
    return std::chrono::duration_cast<TDays>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void syncFolder(const QString& AFolder) {
    // Opening the folder and fsyncing it makes a rename inside it durable; a folder that cannot be
    // opened is skipped without a log line.
    const TFileDescriptor folder(
        ::open(QFile::encodeName(AFolder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.valid()) {
        ::fsync(folder.fd());
    }
}

} // namespace

QString defaultPublicKey() {
    return QStringLiteral(RENOVIX_PUBLIC_KEY);
}

QString defaultSettingsFile() {
    // The config file in the user's folders for "renovix"; its folder is also the checker's
    // default program folder.
    return TUserFiles::forRunningProgram(QStringLiteral("renovix"))
        .file(TUserFiles::EKind::ukConfig, kSettingsName);
}

// ---------------------------------------------------------------------------------
// TMoxUpdateCheckerDownloadThread

TMoxUpdateCheckerDownloadThread::TMoxUpdateCheckerDownloadThread(TDownloadOrder AOrder)
    : FOrder(std::move(AOrder))
    , FHttpClient(FOrder.FHttp) {}

// Cancels before joining, so a transfer in progress is asked to stop instead of holding up
// destruction until it ends.
TMoxUpdateCheckerDownloadThread::~TMoxUpdateCheckerDownloadThread() {
    cancel();
    wait();
}

void TMoxUpdateCheckerDownloadThread::start() {
    // The thread runs Execute on this object, so the object must outlive it; wait() and the
    // destructor join it.
    FThread = std::thread([this] { Execute(); });
}

void TMoxUpdateCheckerDownloadThread::wait() {
    if (FThread.joinable()) {
        FThread.join();
    }
}

void TMoxUpdateCheckerDownloadThread::cancel() {
    {
        const std::lock_guard lock(FCancelLock);
        FCanceled = true;
    }
    FCancelSignal.notify_all();
    FHttpClient.cancel();
}

bool TMoxUpdateCheckerDownloadThread::canceledWithin(std::chrono::milliseconds ADelay) {
    std::unique_lock lock(FCancelLock);
    // wait_for with a predicate returns the flag's value: true as soon as a cancel arrives, false
    // once ADelay passes without one.
    return FCancelSignal.wait_for(lock, ADelay, [this] { return FCanceled.load(); });
}

void TMoxUpdateCheckerDownloadThread::Execute() {
    // installed is true only when the file reached its final name. ekCanceled is sent only when a
    // cancel was seen and that did not happen; every other normal return sends ekDone.
    bool installed = false;
    try {
        installed = download();
    } catch (...) {
        // An escaped exception travels inside the ekFailed event, and startDownload rethrows it on
        // its own thread.
        raiseEvent({TEventKind::ekFailed, {}, 0, 0, 0, 0, 0, std::current_exception()});
        return;
    }
    // A cancel that came after the installer took its name changed nothing.
    raiseEvent({FCanceled && !installed ? TEventKind::ekCanceled : TEventKind::ekDone});
}

bool TMoxUpdateCheckerDownloadThread::download() {
    const QString final = includeBackslash(FOrder.FPackagesDir) + FOrder.FInstallerFileName;
    const QString temporary = final + QStringLiteral(".tmp");
    // Checked before mkpath and open, so a name such as "a/b.exe" never creates or writes
    // anything.
    if (!isPlainFileName(FOrder.FInstallerFileName)) {
        throw Exception(QStringLiteral("Nome de instalador inválido: ") +
                        FOrder.FInstallerFileName);
    }
    QDir().mkpath(FOrder.FPackagesDir);
    // A leftover .tmp is removed before the new one is created with O_TRUNC, so no old bytes
    // survive.
    if (QFileInfo::exists(temporary)) {
        doLog(QStringLiteral("Excluindo arquivo existente ") + temporary);
        QFile::remove(temporary);
    }
    // Mode 0666 is narrowed by the process umask; O_CLOEXEC keeps the descriptor out of child
    // processes such as the installer.
    TFileDescriptor file(::open(QFile::encodeName(temporary).constData(),
                                O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!file.valid()) {
        throw TSystemError(errno, temporary);
    }
    // Progress timing starts here, so the elapsed time includes the signature fetch done inside
    // transfer.
    FProgress.start(nowDays());
    // Package "app" and installer "app-update-2.1.exe" give FUrlPackages +
    // "app/app-update-2.1.exe". No separator is added before the package, so FUrlPackages must end
    // with its own slash.
    const QString url =
        FOrder.FUrlPackages + FOrder.FPackageName + QLatin1Char('/') + FOrder.FInstallerFileName;
    doLog(QStringLiteral("Tentando fazer download de ") + url);

    std::unique_ptr<TMinisignVerifier> verifier;
    QByteArray signatureText;
    // verifier stays null and signatureText stays empty when checking is off, and rename then
    // writes no .minisig.
    bool transferred = transfer(file.fd(), url, temporary, verifier, signatureText);
    // A close error counts only after a complete transfer, since buffered data may not have
    // reached the disk; the .tmp file is left in place.
    if (const int error = file.close(); transferred && error != 0) {
        doLog(errorLine(TSystemError(error, temporary)));
        transferred = false;
    }
    if (!transferred) {
        return false;
    }
    // Sends the final totals no matter how recently httpWork sent an event.
    raiseProgress();
    if (verifier) {
        try {
            // A bad signature deletes the .tmp so it can never be renamed into place, while any
            // other error leaves the file.
            verifier->finish(temporary);
        } catch (const TSignatureError& error) {
            doLog(invalidSignatureLine(error.message()));
            QFile::remove(temporary);
            return false;
        } catch (const std::exception& error) {
            doLog(errorLine(error));
            return false;
        }
    }
    // A cancel while waiting leaves the file under its temporary name.
    if (canceledWithin(FOrder.FRenameDelay)) {
        return false;
    }
    // The result becomes Execute's installed flag.
    return rename(temporary, final, signatureText);
}

bool TMoxUpdateCheckerDownloadThread::transfer(int AFile, const QString& AUrl,
                                               const QString& ATemporary,
                                               std::unique_ptr<TMinisignVerifier>& AVerifier,
                                               QByteArray& ASignatureText) {
    try {
        if (FOrder.FVerifySignature) {
            // With checking on, a blank key refuses the download before any request is made. The
            // log line explains how to set chavePublica or turn checking off.
            if (FOrder.FPublicKey.trimmed().isEmpty()) {
                doLog(noPublicKeyLine());
                return false;
            }
            // The signature is fetched and parsed before the installer, so a missing .minisig
            // fails before the large transfer starts.
            AVerifier = signatureVerifier(AUrl, ASignatureText);
        }
        // The sink receives the verifier pointer, which is null when checking is off.
        TInstallerSink sink(AFile, ATemporary, AVerifier.get());
        qint64 received = 0;
        FHttpClient.get(
            AUrl,
            [&sink, &received](const char* AData, std::size_t ASize) {
                sink.write(AData, ASize);
                received += static_cast<qint64>(ASize);
            },
            [this](qint64 ATotal, qint64 ACount) { httpWork(ATotal, ACount); });
        // Records the final count after get returns, because the progress callback need not have
        // reported the last chunk.
        FProgress.work(received, nowDays());
        sink.finish();
        return true;
    } catch (const TSignatureError& error) {
        doLog(invalidSignatureLine(error.message()));
    } catch (const std::exception& error) {
        doLog(errorLine(error));
    }
    return false;
}

std::unique_ptr<TMinisignVerifier>
TMoxUpdateCheckerDownloadThread::signatureVerifier(const QString& AUrl,
                                                   QByteArray& ASignatureText) {
    const QString url = AUrl + QStringLiteral(".minisig");
    try {
        // getSmall caps the response at 64 KiB. A protocol error is rewrapped as TSignatureError,
        // so transfer logs it as an invalid signature.
        ASignatureText = FHttpClient.getSmall(url, cMaxSignatureSize);
    } catch (const THttpProtocolError& error) {
        throw TSignatureError(QStringLiteral("não foi possível obter ") + url +
                              QStringLiteral(" (") + errorLine(error) + QLatin1Char(')'));
    }
    // Both the key and the signature are parsed before the installer transfer begins.
    return std::make_unique<TMinisignVerifier>(TMinisignPublicKey::parse(FOrder.FPublicKey),
                                               TMinisignSignature::parse(ASignatureText));
}

bool TMoxUpdateCheckerDownloadThread::rename(const QString& ATemporary, const QString& AFinal,
                                             const QByteArray& ASignatureText) {
    if (!ASignatureText.isEmpty()) {
        // Kept beside the installer, which is checked again before it is opened.
        try {
            // The .minisig is written beside the final name before the rename, so runInstaller
            // finds it as soon as the installer exists. If this write fails, the installer stays
            // under its .tmp name.
            TSiblingFile signature(QFile::encodeName(signaturePath(AFinal)).toStdString());
            signature.write(ASignatureText.toStdString());
            signature.commit();
        } catch (const std::exception& error) {
            doLog(errorLine(error));
            return false;
        }
    }
    // The rename replaces an earlier installer in one step.
    if (QFileInfo::exists(AFinal)) {
        doLog(QStringLiteral("Excluindo arquivo existente ") + AFinal);
    }
    doLog(QStringLiteral("Renomeando ") + ATemporary + QStringLiteral(" para ") + AFinal);
    if (::rename(QFile::encodeName(ATemporary).constData(),
                 QFile::encodeName(AFinal).constData()) != 0) {
        doLog(lastErrorMessage());
        return false;
    }
    // Flushes the folder entry so the new name survives a crash.
    syncFolder(QFileInfo(AFinal).absolutePath());
    return true;
}

void TMoxUpdateCheckerDownloadThread::httpWork(qint64 ATotal, qint64 ACount) {
    // A changed total from the client restarts the progress counters before the new count is
    // applied.
    if (ATotal != FProgress.total()) {
        FProgress.workBegin(ATotal);
    }
    FProgress.work(ACount, nowDays());
    const auto now = std::chrono::steady_clock::now();
    // Events are throttled to one per FProgressInterval; with 200 ms between events and callbacks
    // every 50 ms, about one callback in four sends an event.
    if (now - FLastProgressEvent >= FOrder.FProgressInterval) {
        FLastProgressEvent = now;
        raiseProgress();
    }
}

void TMoxUpdateCheckerDownloadThread::doLog(const QString& AMsg) {
    // Log lines travel as events too, so onLog runs on the receiving thread in order with progress
    // and end events.
    TEvent event{TEventKind::ekLog};
    event.FLogMessage = AMsg;
    raiseEvent(std::move(event));
}

void TMoxUpdateCheckerDownloadThread::raiseProgress() {
    raiseEvent({TEventKind::ekProgress,
                {},
                FProgress.total(),
                FProgress.current(),
                FProgress.elapsedSeconds(),
                FProgress.estimatedSeconds(),
                FProgress.avgSpeed()});
}

void TMoxUpdateCheckerDownloadThread::raiseEvent(TEvent AEvent) {
    // The event is moved into the queued call. dispatchEvent runs when FEventTarget's thread
    // processes it, never on the download thread.
    QMetaObject::invokeMethod(
        &FEventTarget, [this, event = std::move(AEvent)] { dispatchEvent(event); },
        Qt::QueuedConnection);
}

void TMoxUpdateCheckerDownloadThread::dispatchEvent(const TEvent& AEvent) {
    // A handler left unset drops its events; ekDone, ekCanceled and ekFailed are the end events
    // startDownload waits for.
    switch (AEvent.FKind) {
    case TEventKind::ekDone:
        if (onDone) {
            onDone(*this);
        }
        break;
    case TEventKind::ekCanceled:
        if (onCanceled) {
            onCanceled(*this);
        }
        break;
    case TEventKind::ekLog:
        if (onLog) {
            onLog(*this, AEvent.FLogMessage);
        }
        break;
    case TEventKind::ekProgress:
        if (onProgress) {
            onProgress(*this, AEvent.FTotal, AEvent.FCurrent, AEvent.FElapsedSeconds,
                       AEvent.FEstimatedSeconds, AEvent.FAvgSpeed);
        }
        break;
    case TEventKind::ekFailed:
        if (onFailed) {
            onFailed(*this, AEvent.FError);
        }
        break;
    }
}

// ---------------------------------------------------------------------------------
// TMoxUpdateChecker

TMoxUpdateChecker::TMoxUpdateChecker(TMoxUpdateCheckerSetup ASetup)
    : FSetup(std::move(ASetup))
    , FHttpClient(FSetup.FHttp) {
    // An empty program folder falls back to the folder of the default settings file.
    if (FSetup.FProgramFolder.isEmpty()) {
        FSetup.FProgramFolder = QFileInfo(defaultSettingsFile()).absolutePath();
    }
    QString folder = FSetup.FProgramFolder;
    // Trailing slashes are stripped so the last segment names the package: "/opt/app/" gives
    // "app". "/" stays as it is and gives an empty name.
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/'))) {
        folder.chop(1);
    }
    FPackageName = folder.mid(folder.lastIndexOf(QLatin1Char('/')) + 1);
    // These start from the setup, and loadConfig may override them.
    FUrlPackages = FSetup.FUrlPackages;
    FUrlListFiles = FSetup.FUrlListFiles;
    FPackagesDir = FSetup.FPackagesDir;
    FPublicKey = FSetup.FPublicKey;
}

TMoxUpdateChecker::~TMoxUpdateChecker() {
    // Only signals a running download; the worker belongs to startDownload, which waits for it.
    cancelDownload();
}

void TMoxUpdateChecker::loadConfig(const QString& AIniFileName) {
    TProfileFile settings(AIniFileName);
    // Each key is read with the current value as its default, so missing keys keep the setup's
    // values.
    FUrlPackages = settings.readString(kSection, QStringLiteral("urlPackages"), FUrlPackages);
    // A saved value equal to FFormerUrlPackages is replaced by the setup's URL and written back
    // below.
    if (FUrlPackages == FSetup.FFormerUrlPackages) {
        FUrlPackages = FSetup.FUrlPackages;
    }
    FUrlListFiles = settings.readString(kSection, QStringLiteral("urlListFiles"), FUrlListFiles);
    FPackageName = settings.readString(kSection, QStringLiteral("packageName"), FPackageName);
    // The default versions file is the program folder plus the package name plus ".versions.ini";
    // package "app" gives app.versions.ini there.
    const QString versionsFileName = settings.readString(
        kSection, QStringLiteral("iniVersionsFilename"),
        includeBackslash(FSetup.FProgramFolder) + FPackageName + QStringLiteral(".versions.ini"));
    FPackagesDir =
        settings.readString(kSection, QStringLiteral("packagesDir"), FSetup.FPackagesDir);
    FInstallerFileName = settings.readString(kSection, QStringLiteral("ultimoDownload"));
    FLatestVersion = settings.readString(kSection, QStringLiteral("versaoUltimoDownload"));
    // Only the exact text "0" turns checking off.
    FVerifySignature =
        settings.readString(kSection, QStringLiteral("verificarAssinatura")) != QStringLiteral("0");
    FPublicKey = settings.readString(kSection, QStringLiteral("chavePublica"), FSetup.FPublicKey);

    // Writes the resolved values back so the file lists every location key; recordDownload alone
    // writes ultimoDownload and versaoUltimoDownload.
    settings.writeString(kSection, QStringLiteral("urlPackages"), FUrlPackages);
    settings.writeString(kSection, QStringLiteral("urlListFiles"), FUrlListFiles);
    settings.writeString(kSection, QStringLiteral("packageName"), FPackageName);
    settings.writeString(kSection, QStringLiteral("iniVersionsFilename"), versionsFileName);
    settings.writeString(kSection, QStringLiteral("packagesDir"), FPackagesDir);

    // Without a versions file the version fields keep their earlier values.
    if (QFileInfo::exists(versionsFileName)) {
        loadVersions(versionsFileName);
    }
}

void TMoxUpdateChecker::loadVersions(const QString& AVersionsFileName) {
    const TProfileFile versions(AVersionsFileName);
    // Read from the section named after the package; appName defaults to the package name in ASCII
    // upper case.
    FAppVersion = versions.readString(FPackageName, QStringLiteral("appVersion"));
    FCodFranquia = versions.readString(FPackageName, QStringLiteral("codFranquia"));
    FDescrInstall = versions.readString(FPackageName, QStringLiteral("descrInstall"));
    FAppName = versions.readString(FPackageName, QStringLiteral("appName"),
                                   TTextUtils::asciiUpper(FPackageName));
}

bool TMoxUpdateChecker::checkVersion() {
    // Cleared first, so a failure leaves no latest version and isNewVersionAvailable returns
    // false.
    FLatestVersion.clear();
    if (!FVerifySignature) {
        doLog(signatureOffLine());
    }
    doLog(QStringLiteral("Tentando obter lista de arquivos de ") + FUrlListFiles +
          QStringLiteral(" pacote=") + FPackageName);
    try {
        // The server receives the installation's identifiers and the current version as form
        // fields.
        const QList<TFormField> fields{{QStringLiteral("cod_franquia"), FCodFranquia},
                                       {QStringLiteral("descr_instalacao"), FDescrInstall},
                                       {QStringLiteral("nome_app"), FAppName},
                                       {QStringLiteral("versao_atual"), FAppVersion}};
        // postAside keeps the event loop running while the request blocks on another thread.
        const QByteArray reply = postAside([this, &fields] {
            return FHttpClient.postForm(FUrlListFiles, fields, QStringLiteral("text/plain"));
        });
        FLatestVersion = TTextUtils::trimControl(QString::fromUtf8(reply));
        // Package "app" and version "2.1" name the installer "app-update-2.1.exe".
        FInstallerFileName =
            FPackageName + QStringLiteral("-update-") + FLatestVersion + QStringLiteral(".exe");
        doLog(QStringLiteral("Última versão encontrada: ") + FLatestVersion);
        // The comparison is only logged, and only when the current version is known. The method
        // returns true whenever the server replied.
        if (!FAppVersion.isEmpty()) {
            doLog(versionGreater(FLatestVersion, FAppVersion)
                      ? QStringLiteral("Versão disponível é maior que a versão atual!")
                      : QStringLiteral("Versão atual já está atualizada!"));
        }
        return true;
    } catch (const THttpProtocolError& error) {
        FLatestVersion.clear();
        doLog(QStringLiteral("Protocol Exception"));
        doLog(errorLine(error));
        doLog(QStringLiteral("Dados da resposta:"));
        doLog(QString::fromUtf8(error.body()));
    } catch (const std::exception& error) {
        FLatestVersion.clear();
        doLog(errorLine(error));
    }
    return false;
}

QByteArray TMoxUpdateChecker::postAside(const std::function<QByteArray()>& APost) {
    // With no application object there is no event loop to keep alive, so the post runs inline.
    if (QCoreApplication::instance() == nullptr) {
        return APost();
    }
    QEventLoop loop;
    QObject receiver;
    std::atomic<bool> finished = false;
    QByteArray reply;
    std::exception_ptr failure;
    // Everything the thread touches lives in this stack frame, which stays alive until the join
    // below.
    std::thread poster([&] {
        try {
            reply = APost();
        } catch (...) {
            failure = std::current_exception();
        }
        finished = true;
        // receiver belongs to this thread, so the quit is queued back here and ends loop.exec.
        QMetaObject::invokeMethod(
            &receiver, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });
    // exec is skipped if the post has already finished; otherwise the loop runs until the queued
    // quit.
    if (!finished) {
        loop.exec();
    }
    if (!finished) {
        // The loop ended early: the application is ending, the reply is not wanted.
        FHttpClient.cancel();
    }
    // The join waits even after a cancel, because the thread still writes reply and failure.
    poster.join();
    // An exception from the post is rethrown on the caller's thread, where checkVersion catches
    // it.
    if (failure) {
        std::rethrow_exception(failure);
    }
    return reply;
}

bool TMoxUpdateChecker::isNewVersionAvailable() const {
    // An unknown current version never counts as outdated.
    return !FAppVersion.isEmpty() && versionGreater(FLatestVersion, FAppVersion);
}

bool TMoxUpdateChecker::isInstallerAvailable() const {
    // Requires both a newer version and the file at installerPath.
    return isNewVersionAvailable() && QFileInfo::exists(installerPath());
}

QString TMoxUpdateChecker::installerPath() const {
    return includeBackslash(FPackagesDir) + FInstallerFileName;
}

TDownloadOrder TMoxUpdateChecker::downloadOrder() const {
    // A snapshot: the worker reads only these values, never the checker's fields, while it runs.
    TDownloadOrder order;
    order.FPackagesDir = FPackagesDir;
    order.FInstallerFileName = FInstallerFileName;
    order.FUrlPackages = FUrlPackages;
    order.FPackageName = FPackageName;
    order.FVerifySignature = FVerifySignature;
    order.FPublicKey = FPublicKey;
    order.FRenameDelay = FSetup.FRenameDelay;
    order.FProgressInterval = FSetup.FProgressInterval;
    order.FHttp = FSetup.FHttp;
    return order;
}

void TMoxUpdateChecker::startDownload() {
    // A download that is still registered is asked to cancel. The short sleep and processEvents
    // let its queued events be handled before the new worker starts.
    if (FDownloadThread != nullptr) {
        FDownloadThread->cancel();
        QThread::msleep(10);
        QCoreApplication::processEvents();
    }
    // The worker lives only for this call; its destructor cancels and joins it if an exception
    // leaves early.
    const auto worker = std::make_unique<TMoxUpdateCheckerDownloadThread>(downloadOrder());
    QEventLoop loop;
    bool ended = false;
    std::exception_ptr failure;
    // Each end handler sets ended and quits the local loop; exec below runs only if no end has
    // been seen yet.
    const auto end = [&ended, &loop] {
        ended = true;
        loop.quit();
    };
    worker->onDone = [this, end](TMoxUpdateCheckerDownloadThread& ASender) {
        end();
        threadDownloadDone(ASender);
    };
    worker->onCanceled = [this, end](TMoxUpdateCheckerDownloadThread& ASender) {
        end();
        threadDownloadCanceled(ASender);
    };
    // A failure calls none of the checker's handlers: it is stored here and rethrown after the
    // thread has been joined.
    worker->onFailed = [this, end, &failure](TMoxUpdateCheckerDownloadThread& ASender,
                                             std::exception_ptr AError) {
        end();
        failure = AError;
        if (FDownloadThread == &ASender) {
            FDownloadThread = nullptr;
        }
    };
    worker->onLog = [this](TMoxUpdateCheckerDownloadThread& ASender, const QString& AMsg) {
        threadLog(ASender, AMsg);
    };
    worker->onProgress = [this](TMoxUpdateCheckerDownloadThread& ASender, qint64 ATotal,
                                qint64 ACurrent, qint64 AElapsed, qint64 AEstimated,
                                double ASpeed) {
        threadDownloadProgress(ASender, ATotal, ACurrent, AElapsed, AEstimated, ASpeed);
    };
    // Registered before start, so cancelDownload can reach the worker while the loop runs.
    FDownloadThread = worker.get();
    worker->start();
    // startDownload blocks here, processing events, until an end event arrives; log and progress
    // events are delivered in the meantime.
    if (!ended) {
        loop.exec();
    }
    // Execute queues its end event just before returning, so this join waits only for the thread
    // to exit.
    worker->wait();
    // Cleared only if no newer download has taken its place during the loop.
    if (FDownloadThread == worker.get()) {
        FDownloadThread = nullptr;
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void TMoxUpdateChecker::cancelDownload() {
    // Only requests the cancel; the outcome arrives later as an end event.
    if (FDownloadThread != nullptr) {
        FDownloadThread->cancel();
    }
}

void TMoxUpdateChecker::threadDownloadDone(TMoxUpdateCheckerDownloadThread& ASender) {
    // Cleared only if the pointer still names this worker, because an older worker's event can
    // arrive after a newer one has registered.
    if (FDownloadThread == &ASender) {
        FDownloadThread = nullptr;
    }
    // Recorded on each ekDone, before onDownloadDone runs.
    recordDownload();
    if (onDownloadDone) {
        onDownloadDone(*this);
    }
}

void TMoxUpdateChecker::recordDownload() {
    // Written to Renovix.ini in the program folder, which may not be the file loadConfig read;
    // nothing is written, and no file is created, when it is missing.
    const QString settingsName = includeBackslash(FSetup.FProgramFolder) + kSettingsName;
    if (!QFileInfo::exists(settingsName)) {
        return;
    }
    try {
        TProfileFile settings(settingsName);
        settings.writeString(kSection, QStringLiteral("ultimoDownload"), FInstallerFileName);
        settings.writeString(kSection, QStringLiteral("versaoUltimoDownload"), FLatestVersion);
    } catch (const std::exception& error) {
        doLog(errorLine(error));
    }
}

void TMoxUpdateChecker::threadDownloadCanceled(TMoxUpdateCheckerDownloadThread& ASender) {
    // Same guard as threadDownloadDone; nothing is recorded for a cancel.
    if (FDownloadThread == &ASender) {
        FDownloadThread = nullptr;
    }
    if (onDownloadCanceled) {
        onDownloadCanceled(*this);
    }
}

void TMoxUpdateChecker::threadDownloadProgress(TMoxUpdateCheckerDownloadThread&, qint64 ATotal,
                                               qint64 ACurrent, qint64 AElapsedSeconds,
                                               qint64 AEstimatedSeconds, double AAvgSpeed) {
    if (onDownloadProgress) {
        onDownloadProgress(*this, ATotal, ACurrent, AElapsedSeconds, AEstimatedSeconds, AAvgSpeed);
    }
}

void TMoxUpdateChecker::threadLog(TMoxUpdateCheckerDownloadThread&, const QString& AMsg) {
    // Worker log lines go out through the checker's own onLog, so callers see a single log stream.
    doLog(AMsg);
}

void TMoxUpdateChecker::doLog(const QString& AMsg) {
    if (onLog) {
        onLog(*this, AMsg);
    }
}

bool TMoxUpdateChecker::runInstaller() {
    const QString path = installerPath();
    // Each refusal logs its reason and returns false; true means only that FShellOpen reported
    // success.
    if (!QFileInfo::exists(path)) {
        doLog(QStringLiteral("Arquivo não existe: ") + path);
        return false;
    }
    // The installer is checked again against its .minisig before it is opened, because the file on
    // disk may have changed since the download.
    if (FVerifySignature && !installerSignatureHolds(path)) {
        return false;
    }
    // FShellOpen receives the path and two empty strings.
    if (!FSetup.FShellOpen(path, QString(), QString())) {
        doLog(QStringLiteral("Não foi possível abrir o instalador: ") + path);
        return false;
    }
    return true;
}

bool TMoxUpdateChecker::installerSignatureHolds(const QString& APath) {
    // A blank key refuses here, under the same rule the download applies.
    if (FPublicKey.trimmed().isEmpty()) {
        doLog(noPublicKeyLine());
        return false;
    }
    try {
        QFile file(signaturePath(APath));
        // A missing or unreadable .minisig is reported as an invalid signature.
        if (!file.open(QIODevice::ReadOnly)) {
            throw TSignatureError(QStringLiteral("não foi possível ler ") + file.fileName() +
                                  QStringLiteral(": ") + file.errorString());
        }
        // At most the first 64 KiB of the signature file are parsed.
        TMinisignVerifier::verifyFile(TMinisignPublicKey::parse(FPublicKey),
                                      TMinisignSignature::parse(file.read(cMaxSignatureSize)),
                                      APath);
        return true;
    } catch (const TSignatureError& error) {
        doLog(invalidSignatureLine(error.message()));
    } catch (const std::exception& error) {
        doLog(errorLine(error));
    }
    return false;
}
