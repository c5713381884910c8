#pragma once

#include "CheckVersionTexts.h"
#include "UnattendedMode.h"
#include "moxCheckUpdates.h"

#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>

class IDialogs;
class QCloseEvent;
class QLabel;
class QResizeEvent;
class TTrayIconChecarVersao;

namespace Ui {
class TfrmMainChecarVersao;
}

// What the window is made with: the checker's construction values, its settings
// file, the command line and the seams of the start.
struct TCheckVersionSetup final {
    TMoxUpdateCheckerSetup FChecker;
    // Empty: defaultSettingsFile().
    QString FSettingsFile;
    // The command line without the program's name.
    QStringList FArguments;
    TRandomBelow FRandom = randomBelow;
    TRegionalSeparators FSeparators = TRegionalSeparators::fromProcessLocale();
};

// Renovix's window: checks, downloads and starts the installer, with the checker's log
// lines, progress and the tray balloon. With "/auto" it starts hidden and checks once
// from timerAuto. The program ends through terminated().
class TfrmMainChecarVersao final : public QWidget {
    Q_OBJECT

public:
    explicit TfrmMainChecarVersao(IDialogs& ADialogs, TCheckVersionSetup ASetup = {},
                                  QWidget* AParent = nullptr);
    ~TfrmMainChecarVersao() override;
    TfrmMainChecarVersao(const TfrmMainChecarVersao&) = delete;
    TfrmMainChecarVersao& operator=(const TfrmMainChecarVersao&) = delete;

    // False after a start in the unattended mode: the window is not shown at start.
    bool showMainForm() const { return FShowMainForm; }
    TUnattendedState state() const { return FState; }
    // Null when the start failed before creating it.
    TMoxUpdateChecker* updateChecker() const { return checker.get(); }
    TTrayIconChecarVersao& tray() const { return *trayIcon; }

    void addLog(const QString& AMsg);
    void showUpdateBalloon();

    QTimer timerAuto;

signals:
    // The program ends when control returns to the event loop.
    void terminated();

protected:
    void closeEvent(QCloseEvent* AEvent) override;
    void resizeEvent(QResizeEvent* AEvent) override;

private:
    enum class TBusy : std::uint8_t { bsNone, bsChecking, bsDownloading };

    void FormCreate();
    void timerAutoTimer();
    void Button1Click();
    void btnDownloadClick();
    void btnInstallClick();
    void Button2Click();
    void A1Click();
    void Abrir1Click();
    void Sair1Click();
    void checkerLog(TMoxUpdateChecker& ASender, const QString& AMsg);
    void checkerDownloadProgress(TMoxUpdateChecker& ASender, qint64 ATotal, qint64 ACurrent,
                                 qint64 AElapsedSeconds, qint64 AEstimatedSeconds,
                                 double AAvgSpeed);
    void checkerDownloadCanceled(TMoxUpdateChecker& ASender);
    void checkerDownloadDone(TMoxUpdateChecker& ASender);

    void bindHandlers();
    void applyFonts();
    // Runs an event handler; an error that escapes it goes to the error box.
    void handle(const std::function<void()>& AHandler);
    // True, with a log line, while a check or a download runs; true without a checker.
    bool refusedWhileBusy();
    void check();
    void download();
    void install();
    void showWindow();
    void terminate();
    void setLabel(QLabel* ALabel, const QString& AText);

    std::unique_ptr<Ui::TfrmMainChecarVersao> FUi;
    IDialogs& FDialogs;
    TCheckVersionSetup FSetup;
    TCheckVersionTexts FTexts;
    TTrayIconChecarVersao* trayIcon;
    std::unique_ptr<TMoxUpdateChecker> checker;
    bool FShowMainForm = true;
    TUnattendedState FState = TUnattendedState::usNone;
    TBusy FBusy = TBusy::bsNone;
};
