#include "Dialogs.h"
#include "Display.h"
#include "ErrorReport.h"
#include "Exception.h"
#include "FormFonts.h"
#include "HeadlessWait.h"
#include "UFrmMainWaitProcs.h"
#include "trace/PyxJsonLinesTraceSink.h"
#include "trace/PyxTraceDispatch.h"

#include <QApplication>
#include <QCoreApplication>
#include <QStringList>

#include <clocale>
#include <memory>
#include <optional>

namespace {

struct TArguments {
    bool FHeadless = false;
    QString FTrace;
};

// None, with the usage on standard error, for arguments it does not know.
std::optional<TArguments> parseArguments(int argc, char** argv) {
    TArguments arguments;
    for (int i = 1; i < argc; ++i) {
        const QString argument = QString::fromLocal8Bit(argv[i]);
        if (argument == QLatin1String("--headless")) {
            arguments.FHeadless = true;
        } else if (argument == QLatin1String("--trace") && i + 1 < argc) {
            arguments.FTrace = QString::fromLocal8Bit(argv[++i]);
        } else {
            writeErrorBox(QStringLiteral("Pausora"),
                          QStringLiteral("uso: Pausora [--headless] [--trace ARQUIVO]"));
            return std::nullopt;
        }
    }
    return arguments;
}

int runWindow(int& argc, char** argv) {
    QApplication application(argc, argv);
    registerFormFonts();
    QApplication::setDesktopFileName(QStringLiteral("pausora"));
    // The window's close box ends the program through terminated().
    QApplication::setQuitOnLastWindowClosed(false);
    TQtDialogs dialogs;
    TfrmMainWaitProcs frmMainWaitProcs(dialogs);
    QObject::connect(&frmMainWaitProcs, &TfrmMainWaitProcs::terminated, &application,
                     &QCoreApplication::exit, Qt::QueuedConnection);
    frmMainWaitProcs.show();
    return QApplication::exec();
}

int runHeadless(int& argc, char** argv) {
    const QCoreApplication application(argc, argv);
    return THeadlessWait::run();
}

} // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    const std::optional<TArguments> arguments = parseArguments(argc, argv);
    // Any code below 255 would read as a count of programs.
    if (!arguments) {
        return cExitCouldNotProbe;
    }
    // Before any thread exists, so that every thread leaves the signals to the wait.
    const bool headless = arguments->FHeadless || !hasDisplay();
    if (headless) {
        THeadlessWait::blockStopSignals();
    }
    if (!arguments->FTrace.isEmpty()) {
        try {
            setPyxTraceSink(std::make_shared<TPyxJsonLinesTraceSink>(arguments->FTrace));
        } catch (const std::exception& error) {
            writeErrorBox(QStringLiteral("Pausora"), exceptionMessage(error));
            return cExitCouldNotProbe;
        }
    }
    int exitCode = 0;
    if (!headless) {
        exitCode = runWindow(argc, argv);
    } else {
        if (!arguments->FHeadless) {
            writeErrorBox(
                QStringLiteral("Pausora"),
                QStringLiteral("sem tela (DISPLAY ou WAYLAND_DISPLAY); executando sem janela."));
        }
        exitCode = runHeadless(argc, argv);
    }
    flushPyxTrace();
    setPyxTraceSink(nullptr);
    return exitCode;
}
