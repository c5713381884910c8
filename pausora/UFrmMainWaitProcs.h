#pragma once

#include "WaitProcs.h"

#include <QTimer>
#include <QWidget>

#include <memory>

class IDialogs;
class QCloseEvent;

namespace Ui {
class TfrmMainWaitProcs;
}

// The wait window: shows the wait's countdown, answers and progress, and ends the
// program through terminated().
class TfrmMainWaitProcs final : public QWidget {
    Q_OBJECT
public:
    TfrmMainWaitProcs(IDialogs& ADialogs, TWaitProcsSettings ASettings = {},
                      TWaitProcs::TClock AClock = &std::chrono::steady_clock::now,
                      QWidget* AParent = nullptr);
    ~TfrmMainWaitProcs() override;

    TWaitProcs& wait() { return *FWait; }
    QTimer Timer1;
    QTimer Timer2;

    void FormCreate();
    void IsAliveReceived(const QString& AAddress, int APort, const QString& AText);
    void Timer1Timer();
    void Timer2Timer();
    void Button2Click();

signals:
    // The program ends with AExitCode when control returns to the event loop.
    void terminated(int AExitCode);

protected:
    void closeEvent(QCloseEvent* AEvent) override;

private:
    void showWait();

    std::unique_ptr<Ui::TfrmMainWaitProcs> FUi;
    IDialogs& FDialogs;
    std::unique_ptr<TWaitProcs> FWait;
    bool FTerminated = false;
};
