#include "CommandLine.h"
#include "Console.h"
#include "Dialogs.h"
#include "Display.h"
#include "FormFonts.h"
#include "ProgramInfo.h"
#include "UFrmMainArkivo.h"

#include <QApplication>
#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv) {
    if (const auto code = TProgramInfo::answer(argc, argv, usageMessage())) {
        return *code;
    }
    if (!hasDisplay()) {
        QCoreApplication app(argc, argv);
        return runHeadless(QCoreApplication::arguments().mid(1), stderr);
    }
    QApplication app(argc, argv);
    registerFormFonts();
    QApplication::setQuitOnLastWindowClosed(false);
    TQtDialogs dialogs(programTitle());
    TfrmMainArkivo form(QCoreApplication::arguments().mid(1), dialogs);
    if (form.ended()) {
        return form.exitCode();
    }
    QObject::connect(&form, &TfrmMainArkivo::terminated, &app,
                     [](int AExitCode) { QCoreApplication::exit(AExitCode); });
    form.show();
    return QApplication::exec();
}
