#include "Display.h"
#include "ErrorReport.h"
#include "HeadlessRun.h"
#include "ProgramInfo.h"
#include "UserFiles.h"
#include "moxCheckUpdates.h"

#include <QCoreApplication>

#include <clocale>

int main(int argc, char** argv) {
    if (const auto code = TProgramInfo::answer(argc, argv, THeadlessRun::usage())) {
        return *code;
    }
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
    return THeadlessRun::run(checker,
                             TUserFiles::forRunningProgram(QStringLiteral("renovix"))
                                 .file(TUserFiles::EKind::ukConfig, QStringLiteral("Renovix.ini")),
                             *options);
}
