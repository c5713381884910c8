/*
 * Starts Pausora: it answers help and version first, parses the other arguments, and picks the
 * window, or the console wait with --headless or when there is no display. An optional trace sink
 * is installed before the wait and is flushed and removed after the event loop returns. Argument
 * and trace errors end with cExitCouldNotProbe before any wait starts, and otherwise the chosen
 * run's exit code becomes the program's.
 */
#include "Dialogs.h"
#include "Display.h"
#include "ErrorReport.h"
#include "Exception.h"
#include "FormFonts.h"
#include "HeadlessWait.h"
#include "ProgramInfo.h"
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

const char* const kUsage = "uso: Pausora [--headless] [--trace ARQUIVO]";
const char* const kHelp =
    "\n     Pausora --help | --version\n"
    "\n"
    "Avisa os programas da suíte na rede local que é hora de fechar e espera que fechem.\n"
    "\n"
    "  --headless       espera sem janela, até SIGTERM ou SIGINT\n"
    "  --trace ARQUIVO  grava o rastreamento em ARQUIVO (uma linha JSON por evento)\n"
    "  --help           mostra esta ajuda\n"
    "  --version        mostra a versão do programa";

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
            writeErrorBox(QStringLiteral("Pausora"), QString::fromUtf8(kUsage));
            return std::nullopt;
        }
    }
    return arguments;
}

int runWindow(int& argc, char** argv) {
    // QApplication is created only here, so a headless run never needs a display.
    QApplication application(argc, argv);
    registerFormFonts();
    QApplication::setDesktopFileName(QStringLiteral("pausora"));
    // The window's close box ends the program through terminated().
    QApplication::setQuitOnLastWindowClosed(false);
    TQtDialogs dialogs;
    TfrmMainWaitProcs frmMainWaitProcs(dialogs);
    // Queued, so the exit is handled after the emitting tick or close event returns, as
    // terminated() promises.
    QObject::connect(&frmMainWaitProcs, &TfrmMainWaitProcs::terminated, &application,
                     &QCoreApplication::exit, Qt::QueuedConnection);
    frmMainWaitProcs.show();
    return QApplication::exec();
}

int runHeadless(int& argc, char** argv) {
    // A QCoreApplication is enough: THeadlessWait::run uses its instance and event loop.
    const QCoreApplication application(argc, argv);
    return THeadlessWait::run();
}

} // namespace

int main(int argc, char** argv) {
    if (const std::optional<int> code = TProgramInfo::answer(
            argc, argv, QString::fromUtf8(kUsage) + QString::fromUtf8(kHelp))) {
        return *code;
    }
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
        // A headless run chosen because there is no display, rather than asked for, is announced
        // in the error box first.
        if (!arguments->FHeadless) {
            writeErrorBox(
                QStringLiteral("Pausora"),
                QStringLiteral("sem tela (DISPLAY ou WAYLAND_DISPLAY); executando sem janela."));
        }
        exitCode = runHeadless(argc, argv);
    }
    // The trace is flushed before the sink is cleared, so events from the run reach the file
    // before the sink is released.
    flushPyxTrace();
    setPyxTraceSink(nullptr);
    return exitCode;
}
