#include "Dialogs.h"
#include "Display.h"
#include "ErrorReport.h"
#include "FormFonts.h"
#include "HeadlessRun.h"
#include "unFrmMainServer.h"
#include "unSC.h"

#include <QApplication>
#include <QCoreApplication>
#include <QStringList>

#include <clocale>
#include <cstdlib>

namespace {

int runHeadless(int& argc, char** argv) {
    THeadlessRun::blockStopSignals();
    const QCoreApplication application(argc, argv);
    TSC SC;
    return THeadlessRun::run(SC);
}

} // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    const QStringList arguments = [argc, argv] {
        QStringList list;
        for (int i = 1; i < argc; ++i) {
            list.append(QString::fromLocal8Bit(argv[i]));
        }
        return list;
    }();

    if (arguments.contains(QStringLiteral("--headless"))) {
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
    TSC SC;
    TQtDialogs dialogs;
    TfrmMainServer frmMainServer(SC, dialogs);
    QObject::connect(&frmMainServer, &TfrmMainServer::closed, &application, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    frmMainServer.show();
    return QApplication::exec();
}
