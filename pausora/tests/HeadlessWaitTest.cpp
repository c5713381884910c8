#include "HeadlessWait.h"

#include <QCoreApplication>
#include <QTemporaryFile>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <cstdio>

namespace {

// Loopback, system-chosen ports, and a countdown of two one-second ticks.
TWaitProcsSettings shortWait() {
    TWaitProcsSettings settings;
    settings.FHttpPort = 0;
    settings.FUdpPort = 0;
    settings.FProbePorts = {};
    settings.FDestination = QHostAddress(QHostAddress::LocalHost);
    settings.FProbeInterval = std::chrono::milliseconds(1000);
    settings.FCountdownStart = 2;
    return settings;
}

QStringList outputOf(std::FILE* AOut) {
    std::rewind(AOut);
    QByteArray bytes;
    char buffer[256];
    while (std::fgets(buffer, sizeof(buffer), AOut) != nullptr) {
        bytes += buffer;
    }
    return QString::fromUtf8(bytes).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

class THeadlessWaitTest final : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { THeadlessWait::blockStopSignals(); }
    void countdownEndsWithZero();
    void sigtermActsAsFechar();
};

void THeadlessWaitTest::countdownEndsWithZero() {
    std::FILE* out = std::tmpfile();
    QVERIFY(out != nullptr);
    QCOMPARE(THeadlessWait::run(shortWait(), out), 0);
    const QString probe = QStringLiteral("Enviando checagem de desligamento...");
    QCOMPARE(outputOf(out), QStringList({QStringLiteral("2 segundos"), QStringLiteral("1 segundos"),
                                         probe, QStringLiteral("0 segundos"), probe}));
    std::fclose(out);
}

void THeadlessWaitTest::sigtermActsAsFechar() {
    std::FILE* out = std::tmpfile();
    QVERIFY(out != nullptr);
    QTimer::singleShot(100, [] { std::raise(SIGTERM); });
    QCOMPARE(THeadlessWait::run(shortWait(), out), 0);
    QCOMPARE(outputOf(out), QStringList{QStringLiteral("2 segundos")});
    std::fclose(out);
}

QTEST_GUILESS_MAIN(THeadlessWaitTest)
#include "HeadlessWaitTest.moc"
