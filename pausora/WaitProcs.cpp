/*
 * Makes the wait's decisions. The set-up starts the HTTP daemon with the shutdown service and the
 * UDP prober. Each answer is listed once and restarts the countdown. The probe tick counts down
 * only while no answer came since the last cycle, then sends shutdown and is-alive probes. The
 * progress tick advances the bar by the milliseconds since the last cycle, read through the
 * injected clock.
 */
#include "WaitProcs.h"

#include "Exception.h"
#include "PyxServicesDaemon.h"

#include <algorithm>
#include <cmath>

TWaitProcs::TWaitProcs(TWaitProcsSettings ASettings, TClock AClock, QObject* AParent)
    : QObject(AParent)
    , FSettings(std::move(ASettings))
    , FClock(std::move(AClock))
    , FLastTick(FClock())
    , FStatus(QStringLiteral("Testando...")) {}

// The prober goes first, then the daemon with its service.
TWaitProcs::~TWaitProcs() {
    FIsAliveClient.reset();
}

void TWaitProcs::setUp() {
    FLastTick = FClock();
    try {
        FDaemon = std::make_unique<TPyxServicesDaemon>(FSettings.FHttpPort);
        FDaemon->SetActive(true);

        auto service = std::make_unique<TMOXShutdownService>();
        // The daemon takes the service; FShutdownService keeps only a pointer to it.
        FShutdownService = &FDaemon->adoptService(std::move(service));
        FShutdownService->SetDaemon(FDaemon.get());
        FShutdownService->setShutdownTime(true);

        FIsAliveClient = std::make_unique<TMOXIsAliveUdpClient>(
            nullptr, FSettings.FUdpPort, FSettings.FProbePorts, FSettings.FDestination);
        FIsAliveClient->SetActive(true);
        FIsAliveClient->OnAlive = [this](TMOXIsAliveUdpClient*, const QString& AAddress, int APort,
                                         const QString& AText) {
            IsAliveReceived(AAddress, APort, AText);
        };
    } catch (...) {
        // The failure is marked before rethrowing, so the next probe tick ends with
        // cExitCouldNotProbe, and the countdown stays unset.
        FCouldNotProbe = true;
        throw;
    }
    FCountdown = FSettings.FCountdownStart;
    setCountdownText(*FCountdown);
}

void TWaitProcs::IsAliveReceived(const QString& AAddress, int APort, const QString& AText) {
    // Lines join address, port and text with colons; a line that differs only in letter case
    // counts as already listed.
    const QString line = QStringLiteral("%1:%2:%3").arg(AAddress, QString::number(APort), AText);
    if (!FLines.contains(line, Qt::CaseInsensitive)) {
        FLines.append(line);
        emit lineAdded(line);
    }
    FCountdown = FSettings.FCountdownStart;
}

void TWaitProcs::Timer1Timer() {
    if (FLines.isEmpty()) {
        // The step is the probe interval in whole seconds: 5000 ms gives 5, so from 20 the
        // countdown shows 15, 10, 5 and 0 and ends on the fourth tick without answers.
        const int step = static_cast<int>(
            std::chrono::duration_cast<std::chrono::seconds>(FSettings.FProbeInterval).count());
        // A set-up that failed never set the countdown.
        FCountdown = FCountdown.value_or(0) - step;
        setCountdownText(*FCountdown);
        if (*FCountdown <= 0) {
            emit terminate(FCouldNotProbe ? cExitCouldNotProbe : cExitNoProgram);
        }
    }
    setStatus(QStringLiteral("Enviando checagem de desligamento..."));
    // When sending fails, the list, the progress and FLastTick stay as they are, so answers
    // already listed keep holding off the countdown.
    if (!sendProbeCycle()) {
        return;
    }
    FLines.clear();
    emit listCleared();
    FLastTick = FClock();
    FProgress = 0;
    emit progressChanged(FProgress);
}

bool TWaitProcs::sendProbeCycle() {
    if (!FIsAliveClient) {
        return true;
    }
    try {
        FIsAliveClient->SendShutdown();
        FIsAliveClient->SendIsAlive();
        return true;
    } catch (const std::exception& error) {
        // Without a network every cycle fails alike: one report is enough.
        const QString message = exceptionMessage(error);
        if (!FReportedErrors.contains(message)) {
            FReportedErrors.insert(message);
            emit sendFailed(message);
        }
        return false;
    }
}

void TWaitProcs::Timer2Timer() {
    setStatus(QStringLiteral("Esperando respostas de programas ativos"));
    const auto now = FClock();
    const double elapsed = std::chrono::duration<double, std::milli>(now - FLastTick).count();
    // nearbyint rounds halves to even.
    const double added = std::nearbyint(elapsed);
    const int position = static_cast<int>(
        std::clamp(FProgress + added, 0.0, static_cast<double>(FSettings.FProgressMaximum)));
    FLastTick = now;
    if (position != FProgress) {
        FProgress = position;
        emit progressChanged(FProgress);
    }
}

void TWaitProcs::close() {
    // The exit code is capped at cMaxListedExitCode: 300 listed lines end with 254.
    emit terminate(static_cast<int>(std::min<qsizetype>(FLines.size(), cMaxListedExitCode)));
}

void TWaitProcs::setStatus(const QString& AText) {
    if (AText != FStatus) {
        FStatus = AText;
        emit statusChanged(FStatus);
    }
}

void TWaitProcs::setCountdownText(int ASeconds) {
    FCountdownText = QString::number(ASeconds) + QStringLiteral(" segundos");
    emit countdownTextChanged(FCountdownText);
}
