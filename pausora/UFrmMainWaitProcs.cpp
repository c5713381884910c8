/*
 * Shows a TWaitProcs in a fixed-size dialog: the wait's line signals fill and clear the list box,
 * its send failures open an error dialog, and its terminate is forwarded as terminated(). The form
 * owns the two tick timers and, after the set-up and after each tick, copies the wait's countdown,
 * status and progress into the labels and the bar. Closing the window ends with cExitNoProgram
 * unless the wait has already ended.
 */
#include "UFrmMainWaitProcs.h"

#include "Dialogs.h"
#include "Exception.h"
#include "ui_UFrmMainWaitProcs.h"

#include <QCloseEvent>
#include <QLabel>

namespace {

// The form's labels size themselves to their text, from their top left corner.
void autoSize(QLabel* ALabel) {
    // Only the width follows the text; the height stays as designed.
    ALabel->resize(ALabel->sizeHint().width(), ALabel->height());
}

} // namespace

TfrmMainWaitProcs::TfrmMainWaitProcs(IDialogs& ADialogs, TWaitProcsSettings ASettings,
                                     TWaitProcs::TClock AClock, QWidget* AParent)
    : QWidget(AParent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
    , FUi(std::make_unique<Ui::TfrmMainWaitProcs>())
    , FDialogs(ADialogs)
    , FWait(std::make_unique<TWaitProcs>(std::move(ASettings), std::move(AClock))) {
    FUi->setupUi(this);
    // Designer keeps point sizes; the form's font is Tahoma at 11 pixels, or the
    // nearest sans-serif where the desktop has no Tahoma.
    QFont tahoma = font();
    tahoma.setFamilies(
        {QStringLiteral("Tahoma"), QStringLiteral("Verdana"), QStringLiteral("DejaVu Sans")});
    tahoma.setStyleHint(QFont::SansSerif);
    tahoma.setPixelSize(11);
    setFont(tahoma);
    // The labels are sized again after the font change, because their size hints depend on the
    // font.
    for (QLabel* label : {FUi->Label1, FUi->Label2, FUi->lblStatus, FUi->lblSegs}) {
        autoSize(label);
    }
    setFixedSize(406, 282);

    connect(FUi->Button2, &QPushButton::clicked, this, &TfrmMainWaitProcs::Button2Click);
    connect(FWait.get(), &TWaitProcs::lineAdded, FUi->lbxProgsAbertos,
            [this](const QString& ALine) { FUi->lbxProgsAbertos->addItem(ALine); });
    connect(FWait.get(), &TWaitProcs::listCleared, FUi->lbxProgsAbertos, &QListWidget::clear);
    connect(FWait.get(), &TWaitProcs::terminate, this, [this](int AExitCode) {
        FTerminated = true;
        emit terminated(AExitCode);
    });
    connect(FWait.get(), &TWaitProcs::sendFailed, this,
            [this](const QString& AMessage) { FDialogs.error(this, AMessage); });

    // Both intervals come from the wait's settings, 5000 and 10 milliseconds by default, so the
    // window ticks at the same pace as the headless run.
    Timer1.setInterval(static_cast<int>(FWait->settings().FProbeInterval.count()));
    Timer2.setInterval(static_cast<int>(FWait->settings().FProgressInterval.count()));
    connect(&Timer1, &QTimer::timeout, this, &TfrmMainWaitProcs::Timer1Timer);
    connect(&Timer2, &QTimer::timeout, this, &TfrmMainWaitProcs::Timer2Timer);

    // Set-up runs before the timers start, so when it succeeds the first probe tick finds the
    // countdown already set.
    FormCreate();
    Timer1.start();
    Timer2.start();
}

TfrmMainWaitProcs::~TfrmMainWaitProcs() = default;

void TfrmMainWaitProcs::FormCreate() {
    try {
        FWait->setUp();
    } catch (const std::exception& error) {
        // The window opens all the same; the first probe tick ends the wait.
        FDialogs.error(this, exceptionMessage(error));
    }
    showWait();
}

void TfrmMainWaitProcs::IsAliveReceived(const QString& AAddress, int APort, const QString& AText) {
    FWait->IsAliveReceived(AAddress, APort, AText);
}

void TfrmMainWaitProcs::Timer1Timer() {
    FWait->Timer1Timer();
    showWait();
}

void TfrmMainWaitProcs::Timer2Timer() {
    FWait->Timer2Timer();
    showWait();
}

void TfrmMainWaitProcs::Button2Click() {
    FWait->close();
}

void TfrmMainWaitProcs::closeEvent(QCloseEvent* AEvent) {
    AEvent->accept();
    // FTerminated allows one terminated() per form: a close after the wait has ended emits
    // nothing, and a close before that reports no programs.
    if (!FTerminated) {
        FTerminated = true;
        emit terminated(cExitNoProgram);
    }
}

void TfrmMainWaitProcs::showWait() {
    // The countdown text is empty until the set-up succeeds; until then the label keeps its
    // designed text.
    if (!FWait->countdownText().isEmpty()) {
        FUi->lblSegs->setText(FWait->countdownText());
        autoSize(FUi->lblSegs);
    }
    FUi->lblStatus->setText(FWait->status());
    autoSize(FUi->lblStatus);
    FUi->pbar->setValue(FWait->progress());
}
