#pragma once

#include "moxShutdown.h"

#include <QHostAddress>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class TPyxServicesDaemon;

// Where the wait reaches the network, and how fast it runs.
struct TWaitProcsSettings {
    int FHttpPort = 7238;
    quint16 FUdpPort = 7239;
    QList<quint16> FProbePorts = defaultProbePorts();
    QHostAddress FDestination = QHostAddress(QHostAddress::Broadcast);
    std::chrono::milliseconds FProbeInterval{5000};
    std::chrono::milliseconds FProgressInterval{10};
    int FCountdownStart = 20;
    int FProgressMaximum = 5000;
};

// The outcome codes of the wait.
constexpr int cExitNoProgram = 0;
// A port could not be bound, so nothing was probed.
constexpr int cExitCouldNotProbe = 255;
// Exit codes are 8 bits and 255 is taken: more listed programs read as this many.
constexpr int cMaxListedExitCode = 254;

// The wait for the client programs to close, without widgets: it owns the HTTP daemon
// with the shutdown service and the prober, keeps the countdown, the list of answers
// and the progress, and takes every decision of a tick. Its owner drives the ticks and
// shows what changed.
class TWaitProcs final : public QObject {
    Q_OBJECT
public:
    using TClock = std::function<std::chrono::steady_clock::time_point()>;

    explicit TWaitProcs(TWaitProcsSettings ASettings = {},
                        TClock AClock = &std::chrono::steady_clock::now,
                        QObject* AParent = nullptr);
    ~TWaitProcs() override;

    const TWaitProcsSettings& settings() const { return FSettings; }

    // Starts the daemon, registers the shutdown service, opens the prober and sets the
    // countdown, in this order. Raises the error of a part that cannot start; the parts
    // before it stay up, and the wait then ends as "could not probe".
    void setUp();

    void IsAliveReceived(const QString& AAddress, int APort, const QString& AText);
    // The probe tick: countdown while the list is empty, probe cycle, list cleared.
    void Timer1Timer();
    // The progress tick.
    void Timer2Timer();
    // "Fechar": ends with the number of lines listed.
    void close();

    // None until the set-up has set it.
    std::optional<int> countdown() const { return FCountdown; }
    QString countdownText() const { return FCountdownText; }
    QString status() const { return FStatus; }
    const QStringList& lines() const { return FLines; }
    int progress() const { return FProgress; }
    bool couldNotProbe() const { return FCouldNotProbe; }
    TPyxServicesDaemon* daemon() const { return FDaemon.get(); }
    TMOXShutdownService* shutdownService() const { return FShutdownService; }
    TMOXIsAliveUdpClient* prober() const { return FIsAliveClient.get(); }

signals:
    void lineAdded(const QString& ALine);
    void listCleared();
    void countdownTextChanged(const QString& AText);
    void statusChanged(const QString& AText);
    void progressChanged(int APosition);
    // The wait is over: the owner ends the program with AExitCode once the tick returns.
    void terminate(int AExitCode);
    // A probe cycle failed with an error not reported before.
    void sendFailed(const QString& AMessage);

private:
    void setStatus(const QString& AText);
    void setCountdownText(int ASeconds);
    bool sendProbeCycle();

    TWaitProcsSettings FSettings;
    TClock FClock;
    std::unique_ptr<TPyxServicesDaemon> FDaemon;
    TMOXShutdownService* FShutdownService = nullptr;
    std::unique_ptr<TMOXIsAliveUdpClient> FIsAliveClient;
    std::chrono::steady_clock::time_point FLastTick;
    std::optional<int> FCountdown;
    QString FCountdownText;
    QString FStatus;
    QStringList FLines;
    int FProgress = 0;
    bool FCouldNotProbe = false;
    QSet<QString> FReportedErrors;
};
