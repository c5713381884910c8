#pragma once

#include "CommandLine.h"

#include <QStringList>
#include <QWidget>

#include <memory>

class IDialogs;
class QTimer;
class TJobContext;

namespace Ui {
class frmMainArkivo;
}

// The progress window: runs the command line's job 100 ms after it is created.
class TfrmMainArkivo final : public QWidget {
    Q_OBJECT

public:
    TfrmMainArkivo(const QStringList& AArguments, IDialogs& ADialogs, QWidget* AParent = nullptr);
    ~TfrmMainArkivo() override;

    int exitCode() const { return FExitCode; }
    // The program is to end (a usage error ends it before the window shows).
    bool ended() const { return FEnded; }

signals:
    void terminated(int AExitCode);

protected:
    void closeEvent(QCloseEvent* AEvent) override;

private:
    void FormCreate();
    void timerStartTimer();
    void timerSecTimer();
    void zipperArchiveItemProgress(const QString& AName, int APercent);
    void zipperArchiveProgress(int APercent);
    void Button1Click();
    void endProgram();

    std::unique_ptr<Ui::frmMainArkivo> FUi;
    QTimer* timerStart;
    QTimer* timerSec;
    IDialogs& FDialogs;
    QStringList FArguments;
    TCommandLine FLine;
    double FStartTime = -1;
    int FExitCode = ecFailed;
    bool FEnded = false;
    bool FClosed = false;
    TJobContext* FJob = nullptr;
};
