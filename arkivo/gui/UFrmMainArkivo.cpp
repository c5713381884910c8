/*
 * The progress window that runs one backup or extract job on the GUI thread. The constructor fixes
 * the window's size and position, wires the timers and the cancel button, then FormCreate parses
 * the arguments and starts a 100 ms timer. timerStartTimer runs the job once, after the window has
 * had a chance to paint. The job's progress callbacks update the labels and bars and pump events,
 * which is how Cancel clicks and close events are handled while the job runs. FJob is non-null
 * only during the job, and endProgram emits terminated at most once.
 */
#include "UFrmMainArkivo.h"

#include "ui_UFrmMainArkivo.h"

#include "Console.h"
#include "Dialogs.h"
#include "Job.h"
#include "Progress.h"
#include "Skips.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

TfrmMainArkivo::TfrmMainArkivo(const QStringList& AArguments, IDialogs& ADialogs, QWidget* AParent,
                               std::FILE* AErrors)
    : QWidget(AParent, Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                           Qt::WindowCloseButtonHint)
    , FUi(std::make_unique<Ui::frmMainArkivo>())
    , timerStart(new QTimer(this))
    , timerSec(new QTimer(this))
    , FDialogs(ADialogs)
    , FErrors(AErrors)
    , FArguments(AArguments) {
    FUi->setupUi(this);
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(11);
    setFont(font);
    setFixedSize(385, 139);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - rect().center());
    }
    timerStart->setObjectName(QStringLiteral("timerStart"));
    timerStart->setInterval(100);
    timerStart->setSingleShot(false);
    timerSec->setObjectName(QStringLiteral("timerSec"));
    timerSec->setInterval(1000);
    connect(timerStart, &QTimer::timeout, this, &TfrmMainArkivo::timerStartTimer);
    connect(timerSec, &QTimer::timeout, this, &TfrmMainArkivo::timerSecTimer);
    connect(FUi->Button1, &QPushButton::clicked, this, &TfrmMainArkivo::Button1Click);
    timerSec->start();
    FormCreate();
}

TfrmMainArkivo::~TfrmMainArkivo() = default;

void TfrmMainArkivo::FormCreate() {
    FExitCode = ecFailed;
    const auto line = TCommandLine::parse(FArguments);
    if (!line) {
        FDialogs.information(this, usageMessage());
        // On a usage error, ended() is already true when the constructor returns.
        endProgram();
        return;
    }
    FLine = *line;
    // Negative until the job starts, so timerSec shows no elapsed time before then.
    FStartTime = -1;
    FUi->lblDestino->setText(FLine.FDestino);
    timerStart->start();
}

void TfrmMainArkivo::timerStartTimer() {
    // The timer repeats, so stopping it here makes it fire once.
    timerStart->stop();
    // Cancel or a close may already have ended the program.
    if (FEnded) {
        return;
    }
    QCoreApplication::processEvents();
    FStartTime = dateTimeValue(QDateTime::currentDateTime());
    TJobContext context({
        [this](const QString& AName, int APercent) { zipperArchiveItemProgress(AName, APercent); },
        [this](int APercent) { zipperArchiveProgress(APercent); },
        skipWriter(FLine.FOperation, FErrors),
    });
    // Points to a local context; every exit path below clears it.
    FJob = &context;
    try {
        runArchiveJob(FLine, context);
        FJob = nullptr;
        FExitCode = ecDone;
        // What was left out is told before the window goes; otherwise it ends at once.
        if (context.skipped() > 0) {
            writeSkipSummary(FLine.FOperation, context.skipped(), FErrors);
            FDialogs.information(this, skipSummary(FLine.FOperation, context.skipped()));
        }
        endProgram();
    } catch (const TJobCancelled&) {
        FJob = nullptr;
    } catch (const std::exception& AError) {
        FJob = nullptr;
        FDialogs.error(this, errorBoxText(exceptionMessage(AError)));
        // If the window was closed during the job, the program ends now; otherwise the window
        // stays until the user closes it.
        if (FClosed) {
            endProgram();
        }
    }
}

void TfrmMainArkivo::timerSecTimer() {
    if (FStartTime > 0) {
        FUi->lblTempo->setText(
            elapsedText(dateTimeValue(QDateTime::currentDateTime()) - FStartTime));
    }
}

void TfrmMainArkivo::zipperArchiveItemProgress(const QString& AName, int APercent) {
    FUi->lblOrigem->setText(AName);
    FUi->pbarItem->setValue(APercent);
    // Since the job runs on this thread, this is where Cancel clicks and close events get through.
    QCoreApplication::processEvents();
}

void TfrmMainArkivo::zipperArchiveProgress(int APercent) {
    FUi->pbarTotal->setValue(APercent);
    QCoreApplication::processEvents();
}

void TfrmMainArkivo::Button1Click() {
    if (FJob != nullptr) {
        // The job unwinds later with TJobCancelled, caught in timerStartTimer.
        FJob->cancel();
    }
    endProgram();
}

void TfrmMainArkivo::endProgram() {
    // Cancel, close and the job's end can all reach here; only the first one emits.
    if (FEnded) {
        return;
    }
    FEnded = true;
    timerStart->stop();
    emit terminated(FExitCode);
}

void TfrmMainArkivo::closeEvent(QCloseEvent* AEvent) {
    // A running job goes on to its end; it ends the program then.
    FClosed = true;
    AEvent->accept();
    if (FJob == nullptr) {
        endProgram();
    }
}
