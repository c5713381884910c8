/*
 * The server's main window: it sets up the form, gives the shared TSC a PIN prompt bound to this
 * window, and creates the server controller in FormCreate, which starts the server and leaves the
 * window minimised. A one-second timer refreshes the status label, the start and stop buttons, the
 * tray icon's visibility and the hint, and hides a minimised window when a tray exists. Every
 * action, tray event and timer tick goes through handle, which turns a std::exception into an
 * error dialog. Destruction stops the controller, and the stop logic copes with the controller
 * missing when its creation failed.
 */
#include "unFrmMainServer.h"
#include "ui_unFrmMainServer.h"

#include "Dialogs.h"
#include "Exception.h"
#include "FormAnchors.h"
#include "TrayIconServer.h"
#include "WindowPinPrompt.h"
#include "server.controller.Server.h"
#include "unSC.h"

#include <QAction>
#include <QCloseEvent>
#include <QIcon>
#include <QMenu>
#include <QScreen>
#include <QTimer>

namespace {

// Background colours of the status label for a started and a stopped server.
const QColor clStarted(0, 128, 0);
const QColor clStopped(255, 0, 0);

// Designer forms keep point sizes; the window's fonts are given in pixels, in
// Tahoma where the desktop has it and in its nearest sans-serif otherwise.
void setPixelFont(QWidget* AWidget, int APixelSize, bool ABold) {
    // The families are tried in the listed order, and the sans-serif hint covers desktops that
    // have none of them.
    QFont font = AWidget->font();
    font.setFamilies(
        {QStringLiteral("Tahoma"), QStringLiteral("Verdana"), QStringLiteral("DejaVu Sans")});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(APixelSize);
    font.setBold(ABold);
    AWidget->setFont(font);
}

// The button takes the action's text once and only triggers the action, so clicks go through the
// same handler as the action; its enabled state is set separately, by actStatusServerExecute.
void bindButton(QPushButton* AButton, QAction* AAction) {
    AButton->setText(AAction->text());
    QObject::connect(AButton, &QPushButton::clicked, AAction, &QAction::trigger);
}

} // namespace

TfrmMainServer::TfrmMainServer(TSC& ASC, IDialogs& ADialogs, TServerControllerSetup ASetup,
                               QWidget* AParent)
    : QWidget(AParent)
    , FUi(std::make_unique<Ui::frmMainServer>())
    , FSC(ASC)
    , FDialogs(ADialogs)
    , FServerControllerSetup(std::move(ASetup)) {
    FUi->setupUi(this);
    // The prompt gets this window, so PIN boxes asked for by connection threads open here; FSC
    // shares ownership of it.
    FSC.setPinPrompt(std::make_shared<TWindowPinPrompt>(*this, FDialogs));
    applyFonts();
    // screen() can be null, and then the window keeps its default position.
    if (const QScreen* desktop = screen()) {
        move(desktop->availableGeometry().center() - rect().center());
    }
    setWindowIcon(QIcon(QStringLiteral(":/norvasign/norvasign.png")));

    // Anchors are measured against the size the form has after setupUi, before any resize.
    FAnchors = new TFormAnchors(FUi->pnlFundo01, size());
    FAnchors->add(FUi->lblStatusServer, Qt::LeftEdge | Qt::TopEdge | Qt::RightEdge);
    FAnchors->add(FUi->lstConfigServer,
                  Qt::LeftEdge | Qt::TopEdge | Qt::RightEdge | Qt::BottomEdge);
    for (QPushButton* button : {FUi->btnStartServer, FUi->btnStopServer, FUi->btnMinimizeForm}) {
        FAnchors->add(button, Qt::LeftEdge | Qt::BottomEdge);
    }
    FUi->lstConfigServer->header()->setSectionResizeMode(QHeaderView::ResizeToContents);

    mnuConfig = new QMenu(this);
    mnuConfig->setObjectName(QStringLiteral("mnuConfig"));
    mnuConfig->addAction(FUi->updConfigServer);
    mnuConfig->addSeparator()->setObjectName(QStringLiteral("N2"));
    Cancelar1 = mnuConfig->addAction(QStringLiteral("Cancelar"));
    Cancelar1->setObjectName(QStringLiteral("Cancelar1"));
    mnuConfig->setDefaultAction(Cancelar1);
    connect(FUi->lstConfigServer, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& APos) {
                mnuConfig->popup(FUi->lstConfigServer->viewport()->mapToGlobal(APos));
            });

    TrayIcon1 = new TTrayIconServer(windowIcon(), this);
    TrayIcon1->setMenuActions(FUi->actShowForm, FUi->actCloseForm);
    connect(TrayIcon1, &TTrayIconServer::doubleClicked, this,
            [this] { handle([this] { actShowFormExecute(); }); });
    connect(TrayIcon1, &TTrayIconServer::hintNeeded, this,
            [this] { handle([this] { TrayIcon1MouseMove(); }); });
    // Hidden where the desktop has no system tray; each timer tick checks this again.
    TrayIcon1->setVisible(FDialogs.isSystemTrayAvailable());

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(1000);
    connect(Timer1, &QTimer::timeout, this,
            [this] { handle([this] { actStatusServerExecute(); }); });

    // Actions are bound before FormCreate, so a start that runs there already reaches wired
    // widgets.
    bindActions();
    Timer1->start();
    // Run through handle, so a failure to create the controller becomes an error dialog and leaves
    // FServerController null.
    handle([this] { FormCreate(); });
    if (!FServerController) {
        // Nothing to start or stop: the buttons go off now rather than at the first tick.
        handle([this] { actStatusServerExecute(); });
    }
}

// Exceptions must not leave a destructor; the controller is released by its own destructor even
// when StopServer throws.
TfrmMainServer::~TfrmMainServer() {
    try {
        FormDestroy();
    } catch (const std::exception&) {
        // Nothing is left to show it in; the controller goes all the same.
    }
}

void TfrmMainServer::bindActions() {
    // Every bound action goes through handle, so a failing handler shows a dialog instead of
    // leaving the event loop.
    const auto bind = [this](QAction* AAction, void (TfrmMainServer::*AExecute)()) {
        connect(AAction, &QAction::triggered, this,
                [this, AExecute] { handle([this, AExecute] { (this->*AExecute)(); }); });
    };
    bind(FUi->actStartServer, &TfrmMainServer::actStartServerExecute);
    bind(FUi->actStopServer, &TfrmMainServer::actStopServerExecute);
    bind(FUi->actStatusServer, &TfrmMainServer::actStatusServerExecute);
    bind(FUi->actLoadConfigServer, &TfrmMainServer::actLoadConfigServerExecute);
    bind(FUi->actMinimizeForm, &TfrmMainServer::actMinimizeFormExecute);
    bind(FUi->actShowForm, &TfrmMainServer::actShowFormExecute);
    bind(FUi->actCloseForm, &TfrmMainServer::actCloseFormExecute);
    bind(FUi->updConfigServer, &TfrmMainServer::updConfigServerExecute);
    bindButton(FUi->btnStartServer, FUi->actStartServer);
    bindButton(FUi->btnStopServer, FUi->actStopServer);
    bindButton(FUi->btnMinimizeForm, FUi->actMinimizeForm);
}

void TfrmMainServer::applyFonts() {
    setPixelFont(this, 11, false);
    setPixelFont(FUi->lblStatusServer, 20, true);
    setPixelFont(FUi->lstConfigServer, 13, false);
    for (QPushButton* button : {FUi->btnStartServer, FUi->btnStopServer, FUi->btnMinimizeForm}) {
        setPixelFont(button, 12, true);
    }
}

// Only std::exception is caught; anything else still propagates.
void TfrmMainServer::handle(const std::function<void()>& AHandler) {
    try {
        AHandler();
    } catch (const std::exception& error) {
        FDialogs.error(this, exceptionMessage(error));
    }
}

// A failed start is written to the controller's log, not shown, so the window can still start
// minimised; the first timer tick then hides it to the tray when one exists.
void TfrmMainServer::FormCreate() {
    FServerController =
        std::make_unique<TServerController>(FSC.dsSvr, FSC.dsTCP, FServerControllerSetup);
    try {
        actStartServerExecute();
    } catch (const std::exception& error) {
        FServerController->LogError(
            QStringLiteral("[Serviço] Erro na inicialização do servidor.\r") +
            exceptionMessage(error));
    }
    setWindowState(windowState() | Qt::WindowMinimized);
}

// Returns at once when there is no controller, so a second call does nothing.
void TfrmMainServer::FormDestroy() {
    if (!FServerController) {
        return;
    }
    // The stop is synchronous: every session has ended when it returns.
    FServerController->StopServer();
    FServerController.reset();
}

// Only accepts and signals; closing the window does not stop the server.
void TfrmMainServer::closeEvent(QCloseEvent* AEvent) {
    AEvent->accept();
    emit closed();
}

void TfrmMainServer::actStartServerExecute() {
    if (!FServerController) {
        return;
    }
    // The list is reloaded before the start, so it shows the port the server is about to use.
    actLoadConfigServerExecute();
    FServerController->StartServer();
}

void TfrmMainServer::actStopServerExecute() {
    if (!FServerController) {
        return;
    }
    FServerController->StopServer();
    // As a token's driver does when its service stops: the next signature asks again.
    TTokenLogin::logOutAll();
}

void TfrmMainServer::actStatusServerExecute() {
    // Both buttons start off and are only turned on from the controller's status, so without a
    // controller both stay disabled.
    FUi->btnStartServer->setEnabled(false);
    FUi->btnStopServer->setEnabled(false);
    if (FServerController) {
        const bool started = FServerController->StatusServer() == TStatusDSServer::sdsStarted;
        FUi->btnStartServer->setEnabled(!started);
        FUi->btnStopServer->setEnabled(started);
        showStatus(started);
        UpdateHintTrayIcon();
    } else {
        showStatus(false);
    }

    const bool trayAvailable = FDialogs.isSystemTrayAvailable();
    if (trayAvailable != TrayIcon1->isVisible()) {
        TrayIcon1->setVisible(trayAvailable);
    }
    // Minimising sends the window to the tray within about a second, at the next tick.
    if (isMinimized() && trayAvailable) {
        hide();
    }
}

void TfrmMainServer::showStatus(bool AStarted) {
    QPalette palette = FUi->lblStatusServer->palette();
    palette.setColor(QPalette::Window, AStarted ? clStarted : clStopped);
    palette.setColor(QPalette::WindowText, Qt::white);
    FUi->lblStatusServer->setPalette(palette);
    FUi->lblStatusServer->setText(AStarted ? QStringLiteral("Gerenciador Iniciado")
                                           : QStringLiteral("Gerenciador Parado"));
}

// Rebuilds the list from scratch with one row: the label in column 0 and the port in column 1.
void TfrmMainServer::actLoadConfigServerExecute() {
    if (!FServerController) {
        return;
    }
    QTreeWidget* list = FUi->lstConfigServer;
    list->clear();
    auto* row = new QTreeWidgetItem(list, {QStringLiteral("Porta")});
    row->setText(1, QString::number(FServerController->getConfigServer()->getPort()));
}

void TfrmMainServer::actMinimizeFormExecute() {
    setWindowState(windowState() | Qt::WindowMinimized);
}

void TfrmMainServer::actShowFormExecute() {
    // Clears both states so the window comes back at its normal size, then raises it and gives it
    // focus.
    setWindowState(windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized));
    show();
    raise();
    activateWindow();
}

void TfrmMainServer::actCloseFormExecute() {
    close();
}

void TfrmMainServer::updConfigServerExecute() {
    UpdateConfigServer();
}

void TfrmMainServer::TrayIcon1MouseMove() {
    UpdateHintTrayIcon();
}

// Without a controller the hint keeps its last text.
void TfrmMainServer::UpdateHintTrayIcon() {
    if (FServerController) {
        TrayIcon1->setHint(FServerController->GetHintApplication());
    }
}

// Edits the selected row's value; a cancelled input changes nothing, and errors are shown here
// rather than through handle.
void TfrmMainServer::UpdateConfigServer() {
    const QList<QTreeWidgetItem*> selected = FUi->lstConfigServer->selectedItems();
    if (selected.isEmpty() || !FServerController) {
        FDialogs.warning(this, QStringLiteral("Selecione o Parâmetro que deseja alterar."));
        return;
    }
    const QTreeWidgetItem* row = selected.first();
    const std::optional<QString> value = FDialogs.inputQuery(
        this, QStringLiteral("Configuração do Gerenciador"), row->text(0), row->text(1));
    if (!value) {
        return;
    }
    try {
        bool isNumber = false;
        const int port = value->toInt(&isNumber, 10);
        // Text that is not a number sends port 0, so "abc" gives 0 and "8080" gives 8080; the list
        // is reloaded only when the update succeeds.
        FServerController->UpdatePortServer(isNumber ? port : 0);
        actLoadConfigServerExecute();
    } catch (const std::exception& error) {
        FDialogs.error(this,
                       QStringLiteral("Erro ao Atualizar as Configurações do Gerenciador.\r") +
                           exceptionMessage(error));
    }
}
