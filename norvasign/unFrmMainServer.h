#pragma once

#include "server.controller.Server.h"

#include <QWidget>

#include <functional>
#include <memory>

class IDialogs;
class QAction;
class QMenu;
class QTimer;
class TFormAnchors;
class TSC;
class TTrayIconServer;

namespace Ui {
class frmMainServer;
}

// Norvasign's main window: starts the signing service when created, shows whether it
// runs, starts and stops it, changes its port, and hides into the tray when minimised.
// Without a system tray it is never hidden: it stays minimised on the taskbar.
class TfrmMainServer final : public QWidget {
    Q_OBJECT

public:
    // ASetup: the controller's configuration and log.
    TfrmMainServer(TSC& ASC, IDialogs& ADialogs, TServerControllerSetup ASetup = {},
                   QWidget* AParent = nullptr);
    ~TfrmMainServer() override;
    TfrmMainServer(const TfrmMainServer&) = delete;
    TfrmMainServer& operator=(const TfrmMainServer&) = delete;

    // False when the controller could not be created.
    bool hasServerController() const { return FServerController != nullptr; }

signals:
    // The window was closed: the program ends.
    void closed();

protected:
    void closeEvent(QCloseEvent* AEvent) override;

private:
    void FormCreate();
    void FormDestroy();
    void actStartServerExecute();
    void actStopServerExecute();
    void actStatusServerExecute();
    void actLoadConfigServerExecute();
    void actMinimizeFormExecute();
    void actShowFormExecute();
    void actCloseFormExecute();
    void updConfigServerExecute();
    void TrayIcon1MouseMove();
    void UpdateHintTrayIcon();
    void UpdateConfigServer();

    void bindActions();
    void applyFonts();
    void showStatus(bool AStarted);
    // Runs an event handler; an error that escapes it is shown in the error box.
    void handle(const std::function<void()>& AHandler);

    std::unique_ptr<Ui::frmMainServer> FUi;
    TSC& FSC;
    IDialogs& FDialogs;
    TServerControllerSetup FServerControllerSetup;
    std::unique_ptr<TServerController> FServerController;
    QTimer* Timer1;
    QMenu* mnuConfig;
    QAction* Cancelar1;
    TTrayIconServer* TrayIcon1;
    TFormAnchors* FAnchors;
};
