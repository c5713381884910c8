/*
 * The check-version window. The constructor builds the UI, routes every button, timer and tray
 * action through handle (which turns a std::exception into an error box) and runs FormCreate.
 * FormCreate creates the checker, wires its callbacks, loads the configuration and, for an
 * unattended start, arms timerAuto. FBusy is set for the span of each check or download, and
 * refusedWhileBusy turns away other actions meanwhile. FState tracks an unattended run from
 * waiting through checking, offering and downloading to installing. terminate cancels any download
 * and emits terminated.
 */
#include "UFrmMainMoxCheckVersion.h"
#include "ui_UFrmMainMoxCheckVersion.h"

#include "Dialogs.h"
#include "ErrorReport.h"
#include "Exception.h"
#include "TrayIconChecarVersao.h"
#include "moxUtils.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QIcon>

namespace {

const QString cInstallerQuestion = QStringLiteral(
    "O instalador ainda não está disponível nesse computador. É necessário fazer o download à "
    "partir da internet. Iniciar download do instalador?");

void setPixelFont(QWidget* AWidget, const QStringList& AFamilies, QFont::StyleHint AHint,
                  int APixelSize) {
    QFont font = AWidget->font();
    font.setFamilies(AFamilies);
    font.setStyleHint(AHint);
    // A pixel size fixes the height in pixels whatever the screen's DPI.
    font.setPixelSize(APixelSize);
    AWidget->setFont(font);
}

// Sets AFlag for the lifetime of the scope.
template <class TFlag>
class TFlagScope final {
public:
    TFlagScope(TFlag& AFlag, TFlag AValue)
        : FFlag(AFlag)
        , FFormer(AFlag) {
        FFlag = AValue;
    }
    // The former value comes back even when an exception leaves the scope, so a failed download
    // does not leave FBusy stuck.
    ~TFlagScope() { FFlag = FFormer; }
    TFlagScope(const TFlagScope&) = delete;
    TFlagScope& operator=(const TFlagScope&) = delete;

private:
    TFlag& FFlag;
    TFlag FFormer;
};

} // namespace

TfrmMainChecarVersao::TfrmMainChecarVersao(IDialogs& ADialogs, TCheckVersionSetup ASetup,
                                           QWidget* AParent)
    : QWidget(AParent)
    , FUi(std::make_unique<Ui::TfrmMainChecarVersao>())
    , FDialogs(ADialogs)
    , FSetup(std::move(ASetup))
    , FTexts(FSetup.FSeparators)
    , trayIcon(new TTrayIconChecarVersao(this)) {
    // The UI must exist before applyFonts and bindHandlers, which use its widgets.
    FUi->setupUi(this);
    applyFonts();
    setWindowIcon(QIcon(QStringLiteral(":/renovix/renovix.png")));
    timerAuto.setObjectName(QStringLiteral("timerAuto"));
    timerAuto.setInterval(500);
    bindHandlers();
    // Running FormCreate through handle turns a failure, such as a configuration that does not
    // load, into an error box instead of an exception from the constructor.
    handle([this] { FormCreate(); });
}

TfrmMainChecarVersao::~TfrmMainChecarVersao() = default;

void TfrmMainChecarVersao::applyFonts() {
    setPixelFont(
        this, {QStringLiteral("Tahoma"), QStringLiteral("Verdana"), QStringLiteral("DejaVu Sans")},
        QFont::SansSerif, 11);
    setPixelFont(FUi->mmoLog,
                 {QStringLiteral("Courier New"), QStringLiteral("Liberation Mono"),
                  QStringLiteral("DejaVu Sans Mono")},
                 QFont::Monospace, 13);
    // The labels are refitted after the font change so that their width matches their text in the
    // new font.
    setLabel(FUi->lblProgress, FUi->lblProgress->text());
    setLabel(FUi->lblSpeed, FUi->lblSpeed->text());
}

void TfrmMainChecarVersao::bindHandlers() {
    const auto bind = [this](auto* ASender, auto ASignal,
                             void (TfrmMainChecarVersao::*AHandler)()) {
        // Every slot runs inside handle, so no handler's exception escapes into Qt's event loop.
        connect(ASender, ASignal, this,
                [this, AHandler] { handle([this, AHandler] { (this->*AHandler)(); }); });
    };
    bind(&timerAuto, &QTimer::timeout, &TfrmMainChecarVersao::timerAutoTimer);
    bind(FUi->Button1, &QPushButton::clicked, &TfrmMainChecarVersao::Button1Click);
    bind(FUi->btnDownload, &QPushButton::clicked, &TfrmMainChecarVersao::btnDownloadClick);
    bind(FUi->btnInstall, &QPushButton::clicked, &TfrmMainChecarVersao::btnInstallClick);
    bind(FUi->Button2, &QPushButton::clicked, &TfrmMainChecarVersao::Button2Click);
    bind(trayIcon->A1, &QAction::triggered, &TfrmMainChecarVersao::A1Click);
    bind(trayIcon->Abrir1, &QAction::triggered, &TfrmMainChecarVersao::Abrir1Click);
    bind(trayIcon->Sair1, &QAction::triggered, &TfrmMainChecarVersao::Sair1Click);
}

void TfrmMainChecarVersao::handle(const std::function<void()>& AHandler) {
    try {
        AHandler();
    } catch (const std::exception& error) {
        FDialogs.error(this, exceptionMessage(error));
    }
}

void TfrmMainChecarVersao::FormCreate() {
    checker = std::make_unique<TMoxUpdateChecker>(FSetup.FChecker);
    checker->onLog = [this](TMoxUpdateChecker& ASender, const QString& AMsg) {
        checkerLog(ASender, AMsg);
    };
    checker->onDownloadProgress = [this](TMoxUpdateChecker& ASender, qint64 ATotal, qint64 ACurrent,
                                         qint64 AElapsed, qint64 AEstimated, double ASpeed) {
        checkerDownloadProgress(ASender, ATotal, ACurrent, AElapsed, AEstimated, ASpeed);
    };
    checker->onDownloadCanceled = [this](TMoxUpdateChecker& ASender) {
        checkerDownloadCanceled(ASender);
    };
    checker->onDownloadDone = [this](TMoxUpdateChecker& ASender) {
        checkerDownloadDone(ASender);
    };

    // An empty settings path falls back to defaultSettingsFile.
    checker->loadConfig(FSetup.FSettingsFile.isEmpty() ? defaultSettingsFile()
                                                       : FSetup.FSettingsFile);
    if (checker->isInstallerAvailable()) {
        FUi->btnInstall->setEnabled(true);
    }
    const TStartMode mode = startMode(FSetup.FArguments, FSetup.FRandom);
    if (mode.FUnattended) {
        timerAuto.setInterval(static_cast<int>(mode.FDelay.count()));
        FShowMainForm = false;
        // An unattended start stays hidden and waits the delay chosen by startMode before
        // checking.
        FState = TUnattendedState::usWaiting;
        timerAuto.start();
    }
}

void TfrmMainChecarVersao::timerAutoTimer() {
    // Stopping the timer makes it fire once. processEvents lets pending events run before the
    // check.
    timerAuto.stop();
    QCoreApplication::processEvents();
    FState = TUnattendedState::usChecking;
    check();
    if (checker->isNewVersionAvailable() || checker->isInstallerAvailable()) {
        showUpdateBalloon();
        FState = TUnattendedState::usOffering;
    } else {
        // With neither a new version nor an installer, there is nothing to offer and the run ends.
        terminate();
    }
}

void TfrmMainChecarVersao::Button1Click() {
    if (refusedWhileBusy()) {
        return;
    }
    check();
    if (checker->isNewVersionAvailable()) {
        FUi->btnDownload->setEnabled(true);
    }
    if (checker->isInstallerAvailable()) {
        FUi->btnInstall->setEnabled(true);
    }
}

void TfrmMainChecarVersao::btnDownloadClick() {
    if (refusedWhileBusy()) {
        return;
    }
    // Install stays off during the download. The done and canceled callbacks set it again.
    FUi->btnInstall->setEnabled(false);
    download();
}

void TfrmMainChecarVersao::btnInstallClick() {
    if (refusedWhileBusy()) {
        return;
    }
    install();
}

void TfrmMainChecarVersao::Button2Click() {
    // Cancel is deliberately not refused while busy: it is the one action the busy message points
    // to during a download.
    if (checker) {
        checker->cancelDownload();
    }
    addLog(QStringLiteral("Download cancelado!"));
}

void TfrmMainChecarVersao::A1Click() {
    if (refusedWhileBusy()) {
        return;
    }
    // The tray action installs at once when an installer is present. Otherwise it asks, then shows
    // the window and lets it paint before the download starts.
    if (checker->isInstallerAvailable()) {
        install();
        return;
    }
    if (!FDialogs.question(this, cInstallerQuestion)) {
        return;
    }
    showWindow();
    QCoreApplication::processEvents();
    download();
}

void TfrmMainChecarVersao::Abrir1Click() {
    showWindow();
}

void TfrmMainChecarVersao::Sair1Click() {
    terminate();
}

void TfrmMainChecarVersao::checkerLog(TMoxUpdateChecker&, const QString& AMsg) {
    addLog(AMsg);
}

void TfrmMainChecarVersao::checkerDownloadProgress(TMoxUpdateChecker&, qint64 ATotal,
                                                   qint64 ACurrent, qint64 AElapsedSeconds,
                                                   qint64 AEstimatedSeconds, double AAvgSpeed) {
    const TProgressBarRange range = TCheckVersionTexts::progressBarRange(ATotal, ACurrent);
    FUi->pbar->setMaximum(range.FMaximum);
    FUi->pbar->setValue(range.FPosition);
    setLabel(FUi->lblProgress, FTexts.sizeText(ACurrent, ATotal));
    setLabel(FUi->lblSpeed, FTexts.speedText(AElapsedSeconds, AEstimatedSeconds, AAvgSpeed));
    // The download's own event loop runs pending messages between progress events.
}

void TfrmMainChecarVersao::checkerDownloadCanceled(TMoxUpdateChecker&) {
    FUi->btnInstall->setEnabled(false);
}

void TfrmMainChecarVersao::checkerDownloadDone(TMoxUpdateChecker&) {
    FUi->btnInstall->setEnabled(true);
    showUpdateBalloon();
}

void TfrmMainChecarVersao::addLog(const QString& AMsg) {
    FUi->mmoLog->appendPlainText(displayText(AMsg));
}

void TfrmMainChecarVersao::showUpdateBalloon() {
    const bool installerAvailable = checker->isInstallerAvailable();
    const QString text = TCheckVersionTexts::balloonText(
        checker->packageName(), checker->latestVersion(), installerAvailable);
    // Without a system tray, the window takes the balloon's place: it enables the download button
    // and writes the balloon's lines to the log.
    if (FDialogs.isSystemTrayAvailable()) {
        trayIcon->showBalloon(text);
    } else {
        // Nowhere to offer it but the window, whose buttons stand in for the tray's menu.
        showWindow();
        if (checker->isNewVersionAvailable()) {
            FUi->btnDownload->setEnabled(true);
        }
        for (const QString& line : text.split(QStringLiteral("\r\n"))) {
            addLog(line);
        }
    }
    FUi->btnInstall->setEnabled(installerAvailable);
}

bool TfrmMainChecarVersao::refusedWhileBusy() {
    // With no checker, every action is refused. The final return also refuses any FBusy value
    // outside the switch.
    if (!checker) {
        return true;
    }
    switch (FBusy) {
    case TBusy::bsNone:
        return false;
    case TBusy::bsChecking:
        addLog(QStringLiteral("Verificação em andamento: aguarde o fim."));
        return true;
    case TBusy::bsDownloading:
        addLog(QStringLiteral("Download em andamento: aguarde o fim ou clique em Cancelar."));
        return true;
    }
    return true;
}

void TfrmMainChecarVersao::check() {
    const TFlagScope<TBusy> busy(FBusy, TBusy::bsChecking);
    checker->checkVersion();
}

void TfrmMainChecarVersao::download() {
    const TFlagScope<TBusy> busy(FBusy, TBusy::bsDownloading);
    // Only an unattended run tracks the download in FState. It returns to usOffering whether the
    // download ends normally or throws.
    const bool unattended = FState != TUnattendedState::usNone;
    if (unattended) {
        FState = TUnattendedState::usDownloading;
    }
    try {
        checker->startDownload();
    } catch (...) {
        if (unattended) {
            FState = TUnattendedState::usOffering;
        }
        throw;
    }
    if (unattended) {
        FState = TUnattendedState::usOffering;
    }
}

void TfrmMainChecarVersao::install() {
    // When runInstaller fails, the window stays open. Only a started installer ends the run.
    if (!checker->runInstaller()) {
        return;
    }
    if (FState != TUnattendedState::usNone) {
        FState = TUnattendedState::usInstalling;
    }
    terminate();
}

void TfrmMainChecarVersao::showWindow() {
    FShowMainForm = true;
    show();
    raise();
    activateWindow();
}

void TfrmMainChecarVersao::terminate() {
    if (checker) {
        // Any running download is cancelled before terminated is emitted.
        checker->cancelDownload();
    }
    emit terminated();
}

void TfrmMainChecarVersao::setLabel(QLabel* ALabel, const QString& AText) {
    ALabel->setText(AText);
    // The width follows the text's size hint while the height is kept, so a label grows from its
    // left edge.
    ALabel->resize(ALabel->sizeHint().width(), ALabel->height());
}

void TfrmMainChecarVersao::closeEvent(QCloseEvent* AEvent) {
    AEvent->accept();
    terminate();
}

void TfrmMainChecarVersao::resizeEvent(QResizeEvent* AEvent) {
    QWidget::resizeEvent(AEvent);
    // mmoLog keeps its height along the bottom edge, as wide as the window.
    const int height = FUi->mmoLog->height();
    // With a log 100 high and a window 400 high, the log is placed at y = 300.
    FUi->mmoLog->setGeometry(0, this->height() - height, width(), height);
}
