/*
 * Picks how Renovix runs from its arguments: an early answer from TProgramInfo, a headless check
 * with --headless or when there is no display, or the window. The headless path needs only a
 * QCoreApplication, the window path a QApplication whose lifetime covers the form. The program's
 * name is dropped from the argument list before any of these choices.
 */
#include "Dialogs.h"
#include "Display.h"
#include "ErrorReport.h"
#include "FormFonts.h"
#include "HeadlessRun.h"
#include "ProgramInfo.h"
#include "UFrmMainMoxCheckVersion.h"
#include "moxCheckUpdates.h"

#include <QApplication>
#include <QCoreApplication>
#include <QStringList>

#include <clocale>
#include <optional>

namespace {

int runHeadless(int& argc, char** argv, THeadlessOptions AOptions) {
    // The application object lives for the whole run, so the checker's event loops have an
    // application to run in.
    const QCoreApplication application(argc, argv);
    TMoxUpdateChecker checker;
    return THeadlessRun::run(checker, defaultSettingsFile(), AOptions);
}

int runWindow(int& argc, char** argv, const QStringList& AArguments) {
    QApplication application(argc, argv);
    registerFormFonts();
    QApplication::setDesktopFileName(QStringLiteral("renovix"));
    // Hidden in the tray with "/auto": only terminated() ends the program.
    QApplication::setQuitOnLastWindowClosed(false);
    TQtDialogs dialogs;
    TCheckVersionSetup setup;
    setup.FArguments = AArguments;
    TfrmMainChecarVersao frmMainChecarVersao(dialogs, std::move(setup));
    // Queued, so quit runs only after the code that emitted terminated has returned to the event
    // loop.
    QObject::connect(&frmMainChecarVersao, &TfrmMainChecarVersao::terminated, &application,
                     &QCoreApplication::quit, Qt::QueuedConnection);
    if (frmMainChecarVersao.showMainForm()) {
        frmMainChecarVersao.show();
    }
    return QApplication::exec();
}

} // namespace

int main(int argc, char** argv) {
    if (const auto code = TProgramInfo::answer(argc, argv, THeadlessRun::usage())) {
        return *code;
    }
    // Adopts the environment's locale for the C library before the arguments are decoded.
    std::setlocale(LC_ALL, "");
    QStringList arguments;
    for (int i = 1; i < argc; ++i) {
        arguments.append(QString::fromLocal8Bit(argv[i]));
    }
    const QString program = QStringLiteral("Renovix");

    // --headless anywhere on the line takes precedence over /auto and over the display check.
    if (arguments.contains(QStringLiteral("--headless"))) {
        const std::optional<THeadlessOptions> options = THeadlessRun::parseArguments(arguments);
        // Bad headless options show the usage through the error box and end the program with
        // cFailed.
        if (!options) {
            writeErrorBox(program, THeadlessRun::usage());
            return THeadlessRun::cFailed;
        }
        return runHeadless(argc, argv, *options);
    }
    if (!hasDisplay()) {
        // Nowhere to show the window, the tray or a question: the check alone.
        writeErrorBox(program, QStringLiteral("sem tela (DISPLAY ou WAYLAND_DISPLAY); executando "
                                              "sem janela, somente a verificação."));
        // Default options are used here, because no headless arguments were parsed.
        return runHeadless(argc, argv, THeadlessOptions{});
    }
    return runWindow(argc, argv, arguments);
}
