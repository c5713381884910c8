/*
 * Starts the program. It answers information options first and ignores SIGXFSZ. It then blocks
 * termination signals before Qt can start any thread. Without a display it runs the job headless.
 * With one, it shows the main form and uses a socket notifier that turns a received signal into
 * form.interrupt().
 */
#include "CommandLine.h"
#include "Console.h"
#include "Dialogs.h"
#include "Display.h"
#include "FormFonts.h"
#include "ProgramInfo.h"
#include "SignalWatch.h"
#include "UFrmMainArkivo.h"

#include <QApplication>
#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>

int main(int argc, char** argv) {
    if (const auto code = TProgramInfo::answer(argc, argv, usageMessage())) {
        return *code;
    }
    // A file size limit then fails the write (EFBIG) instead of killing the job.
    std::signal(SIGXFSZ, SIG_IGN);
    // Built before either application object, so threads started later inherit the blocked signal
    // mask.
    const TSignalWatch watch;
    if (!hasDisplay()) {
        QCoreApplication app(argc, argv);
        return runHeadless(QCoreApplication::arguments().mid(1), stderr, &watch);
    }
    QApplication app(argc, argv);
    registerFormFonts();
    // The event loop ends only through the form's terminated signal and its exit code.
    QApplication::setQuitOnLastWindowClosed(false);
    TQtDialogs dialogs(programTitle());
    TfrmMainArkivo form(QCoreApplication::arguments().mid(1), dialogs);
    // A form that already ended in its constructor returns its code without entering the event
    // loop.
    if (form.ended()) {
        return form.exitCode();
    }
    QObject::connect(&form, &TfrmMainArkivo::terminated, &app,
                     [](int AExitCode) { QCoreApplication::exit(AExitCode); });
    QSocketNotifier signalNotifier(watch.fd(), QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &form, [&] {
        if (watch.received()) {
            // Once latched, received() stops reading, so pending signals would keep the descriptor
            // readable. Disabling the notifier prevents repeated activations.
            signalNotifier.setEnabled(false);
            form.interrupt();
        }
    });
    form.show();
    return QApplication::exec();
}
