/*
 * Entry point of the command-line client: it passes the arguments, the standard streams and the
 * server's INI path to runNorvasignCall and exits with its code.
 */
#include "CallCommand.h"
#include "UserFiles.h"

#include <QCoreApplication>

#include <clocale>
#include <iostream>

int main(int argc, char** argv) {
    // Takes the locale from the environment instead of the default C locale.
    std::setlocale(LC_ALL, "");
    const QCoreApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments();
    // runNorvasignCall expects the arguments without the program name.
    args.removeFirst();
    // The server's configuration when both programs sit in one folder.
    const QString configFile =
        TUserFiles::forRunningProgram(QStringLiteral("norvasign"))
            .file(TUserFiles::EKind::ukConfig, QStringLiteral("Norvasign.ini"));
    // The enum's values are the process exit codes.
    return static_cast<int>(runNorvasignCall(args, std::cin, std::cout, std::cerr, configFile));
}
