/*
 * Starts Norvasign either without a window, under a QCoreApplication until a stop signal arrives,
 * or with the main server window under a QApplication. Help and version requests are answered
 * before any Qt object exists, and the windowless mode is chosen by --headless or when no display
 * is found.
 */
#include "Dialogs.h"
#include "Display.h"
#include "ErrorReport.h"
#include "FormFonts.h"
#include "HeadlessRun.h"
#include "ProgramInfo.h"
#include "unFrmMainServer.h"
#include "unSC.h"

#include <QApplication>
#include <QCoreApplication>
#include <QStringList>

#include <clocale>
#include <cstdlib>
#include <optional>

namespace {

const char* const kUsage =
    "uso: Norvasign [--headless]\n"
    "     Norvasign --help | --version\n"
    "\n"
    "Servidor de assinatura digital: abre a janela na bandeja do sistema ou, sem tela,\n"
    "atende sem janela.\n"
    "\n"
    "  --headless  atende sem janela, com as mensagens na saída de erro,\n"
    "              até SIGTERM ou SIGINT\n"
    "  --help      mostra esta ajuda\n"
    "  --version   mostra a versão do programa";

int runHeadless(int& argc, char** argv) {
    THeadlessRun::blockStopSignals();
    const QCoreApplication application(argc, argv);
    TSC SC;
    return THeadlessRun::run(SC);
}

} // namespace

int main(int argc, char** argv) {
    if (const std::optional<int> code =
            TProgramInfo::answer(argc, argv, QString::fromUtf8(kUsage))) {
        return *code;
    }
    // Adopts the environment's locale for the C library before any Qt application is built.
    std::setlocale(LC_ALL, "");
    // argv[0] is skipped; the list only serves to find --headless anywhere among the arguments.
    const QStringList arguments = [argc, argv] {
        QStringList list;
        for (int i = 1; i < argc; ++i) {
            list.append(QString::fromLocal8Bit(argv[i]));
        }
        return list;
    }();

    if (arguments.contains(QStringLiteral("--headless"))) {
        // argc is passed by reference because QCoreApplication keeps a reference to it.
        return runHeadless(argc, argv);
    }
    if (!hasDisplay()) {
        // Without a screen there is nowhere to show the window or its boxes: serve
        // as --headless does, with its messages on standard error.
        writeErrorBox(
            QStringLiteral("Norvasign"),
            QStringLiteral("sem tela (DISPLAY ou WAYLAND_DISPLAY); executando sem janela."));
        return runHeadless(argc, argv);
    }

    QApplication application(argc, argv);
    registerFormFonts();
    QApplication::setDesktopFileName(QStringLiteral("norvasign"));
    // The window may be hidden in the tray while a box closes; only closing it ends the program.
    QApplication::setQuitOnLastWindowClosed(false);
    // TSC is declared before the window that uses it, so it is destroyed after the window.
    TSC SC;
    TQtDialogs dialogs;
    TfrmMainServer frmMainServer(SC, dialogs);
    // Queued: quit runs from the event loop after the code emitting closed has returned, not
    // inside it.
    QObject::connect(&frmMainServer, &TfrmMainServer::closed, &application, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    frmMainServer.show();
    // exec returns the code passed by quit, zero here, once closed has been handled.
    return QApplication::exec();
}
