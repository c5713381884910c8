#include "HeadlessRun.h"
#include "unSC.h"

#include <QCoreApplication>
#include <QStringList>

#include <clocale>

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
        THeadlessRun::blockStopSignals();
        const QCoreApplication application(argc, argv);
        TSC SC;
        return THeadlessRun::run(SC);
    }
    THeadlessRun::blockStopSignals();
    const QCoreApplication application(argc, argv);
    TSC SC;
    return THeadlessRun::run(SC);
}
