#pragma once

#include "CommandLine.h"

#include <QStringList>
#include <QWidget>

#include <cstdio>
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
    // Entries the job leaves out are also written to AErrors, one line each.
    TfrmMainArkivo(const QStringList& AArguments, IDialogs& ADialogs, QWidget* AParent = nullptr,
                   std::FILE* AErrors = stderr);
    ~TfrmMainArkivo() override;

    int exitCode() const { return FExitCode; }
    // The program is to end (a usage error ends it before the window shows).
    bool ended() const { return FEnded; }
    // A signal asked the program to end: as "Cancelar".
    void interrupt() { Button1Click(); }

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
    std::FILE* FErrors;
    QStringList FArguments;
    TCommandLine FLine;
    double FStartTime = -1;
    int FExitCode = ecFailed;
    bool FEnded = false;
    bool FClosed = false;
    TJobContext* FJob = nullptr;
};
