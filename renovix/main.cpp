#include "Display.h"
#include "ErrorReport.h"
#include "HeadlessRun.h"
#include "ProgramPath.h"
#include "moxCheckUpdates.h"
#include "moxUtils.h"

#include <QCoreApplication>

#include <clocale>

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    const QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    const QString program = QStringLiteral("Renovix");

    if (!arguments.contains(QStringLiteral("--headless"))) {
        writeErrorBox(program, hasDisplay()
                                   ? QStringLiteral("a janela ainda não está disponível; ") +
                                         THeadlessRun::usage()
                                   : QStringLiteral("sem tela (DISPLAY ou WAYLAND_DISPLAY); ") +
                                         THeadlessRun::usage());
        return THeadlessRun::cFailed;
    }
    const std::optional<THeadlessOptions> options = THeadlessRun::parseArguments(arguments);
    if (!options) {
        writeErrorBox(program, THeadlessRun::usage());
        return THeadlessRun::cFailed;
    }
    TMoxUpdateChecker checker;
    return THeadlessRun::run(
        checker, includeBackslash(TProgramPath::folder()) + QStringLiteral("Renovix.ini"),
        *options);
}
