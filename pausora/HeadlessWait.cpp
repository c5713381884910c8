/*
 * Runs the wait on a console: the countdown, answer-list and list-cleared signals each become one
 * flushed line on AOut, and send failures go to the error box. SIGINT and SIGTERM arrive through a
 * signalfd and close the wait as the window's button would. Two timers drive the probe and
 * progress ticks, and terminate ends the event loop with the wait's code.
 */
#include "HeadlessWait.h"

#include "ErrorReport.h"
#include "Exception.h"
#include "FileDescriptor.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

sigset_t stopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

void writeLine(std::FILE* AOut, const QString& AText) {
    // Flushing after every line lets a script reading a pipe see each change at once rather than
    // when the buffer fills.
    std::fputs(AText.toUtf8().append('\n').constData(), AOut);
    std::fflush(AOut);
}

} // namespace

void THeadlessWait::blockStopSignals() {
    const sigset_t set = stopSignals();
    // A signalfd only receives signals that are blocked; unblocked, SIGINT and SIGTERM would take
    // their default action and end the process.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int THeadlessWait::run(TWaitProcsSettings ASettings, std::FILE* AOut) {
    const sigset_t set = stopSignals();
    // If signalfd fails, the descriptor is invalid and no notifier is made, so the wait runs
    // without reacting to the two signals.
    const TFileDescriptor stopFd(signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));

    TWaitProcs wait(std::move(ASettings));
    QObject::connect(&wait, &TWaitProcs::countdownTextChanged,
                     [AOut](const QString& AText) { writeLine(AOut, AText); });
    QObject::connect(&wait, &TWaitProcs::lineAdded,
                     [AOut](const QString& ALine) { writeLine(AOut, ALine); });
    QObject::connect(&wait, &TWaitProcs::listCleared, [AOut] {
        writeLine(AOut, QStringLiteral("Enviando checagem de desligamento..."));
    });
    QObject::connect(&wait, &TWaitProcs::sendFailed, [](const QString& AMessage) {
        writeErrorBox(QStringLiteral("Pausora"), AMessage);
    });
    // Queued: the rest of the tick runs before the loop ends, as in the window.
    QObject::connect(&wait, &TWaitProcs::terminate, QCoreApplication::instance(),
                     &QCoreApplication::exit, Qt::QueuedConnection);

    std::unique_ptr<QSocketNotifier> stop;
    if (stopFd.valid()) {
        stop = std::make_unique<QSocketNotifier>(stopFd.fd(), QSocketNotifier::Read);
        QObject::connect(stop.get(), &QSocketNotifier::activated, &wait, [&stopFd, &wait] {
            signalfd_siginfo info{};
            // Reads until no full record is left, so the non-blocking descriptor stops being
            // readable and the notifier does not fire again for the same signals.
            while (::read(stopFd.fd(), &info, sizeof(info)) == sizeof(info)) {
            }
            wait.close();
        });
    }

    // A failed set-up is only reported: the timers still start, and the first probe tick counts
    // down from zero and ends with cExitCouldNotProbe.
    try {
        wait.setUp();
    } catch (const std::exception& error) {
        writeErrorBox(QStringLiteral("Pausora"), exceptionMessage(error));
    }

    QTimer probe;
    probe.setInterval(wait.settings().FProbeInterval);
    QObject::connect(&probe, &QTimer::timeout, &wait, &TWaitProcs::Timer1Timer);
    QTimer progress;
    progress.setInterval(wait.settings().FProgressInterval);
    QObject::connect(&progress, &QTimer::timeout, &wait, &TWaitProcs::Timer2Timer);
    probe.start();
    progress.start();
    return QCoreApplication::exec();
}
