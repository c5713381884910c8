/*
 * Runs the headless wait to its end and checks its exit code together with the lines it writes to
 * a temporary file. The cases are a plain two-tick countdown, SIGTERM during the countdown,
 * SIGTERM after one program answered, and a UDP port already taken. Each case builds on shortWait,
 * which uses loopback, system-chosen ports and one-second ticks.
 */
#include "HeadlessWait.h"

#include <QCoreApplication>
#include <QNetworkDatagram>
#include <QTemporaryFile>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>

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

// Rewinding is needed because run leaves the file position at the end. Lines longer than the
// buffer arrive in pieces and are rejoined, and empty lines are dropped.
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
    // Runs once before every case, since the SIGTERM cases raise the signal in this same process.
    void initTestCase() { THeadlessWait::blockStopSignals(); }
    void countdownEndsWithZero();
    void sigtermActsAsFechar();
    void sigtermCountsTheListedPrograms();
    void portTakenEndsAsCouldNotProbe();
};

void THeadlessWaitTest::countdownEndsWithZero() {
    std::FILE* out = std::tmpfile();
    QVERIFY(out != nullptr);
    // With a count of 2, the test expects exit code 0 and each one-second tick written in turn,
    // with a probe line after counts 1 and 0.
    QCOMPARE(THeadlessWait::run(shortWait(), out), 0);
    const QString probe = QStringLiteral("Enviando checagem de desligamento...");
    QCOMPARE(outputOf(out), QStringList({QStringLiteral("2 segundos"), QStringLiteral("1 segundos"),
                                         probe, QStringLiteral("0 segundos"), probe}));
    std::fclose(out);
}

void THeadlessWaitTest::sigtermActsAsFechar() {
    std::FILE* out = std::tmpfile();
    QVERIFY(out != nullptr);
    // The signal comes 100 ms in, before the first one-second tick, so only the starting count is
    // written.
    QTimer::singleShot(100, [] { std::raise(SIGTERM); });
    QCOMPARE(THeadlessWait::run(shortWait(), out), 0);
    QCOMPARE(outputOf(out), QStringList{QStringLiteral("2 segundos")});
    std::fclose(out);
}

void THeadlessWaitTest::sigtermCountsTheListedPrograms() {
    QUdpSocket program;
    QVERIFY(program.bind(QHostAddress::LocalHost, 0));
    connect(&program, &QUdpSocket::readyRead, &program, [&program] {
        while (program.hasPendingDatagrams()) {
            const QNetworkDatagram datagram = program.receiveDatagram();
            if (datagram.data() == "isalive") {
                // makeReply answers the prober's own address and port. The padded text checks that
                // the listed line shows it trimmed to "ERP".
                program.writeDatagram(datagram.makeReply(" ERP\r\n"));
                // The signal comes 200 ms after the answer, well inside the 2000 ms probe
                // interval.
                QTimer::singleShot(200, [] { std::raise(SIGTERM); });
            }
        }
    });
    TWaitProcsSettings settings = shortWait();
    settings.FCountdownStart = 20;
    // Room for the answer and the signal before the next cycle clears the list.
    settings.FProbeInterval = std::chrono::milliseconds(2000);
    settings.FProbePorts = {program.localPort()};
    std::FILE* out = std::tmpfile();
    QVERIFY(out != nullptr);
    // Exit code 1 matches the one program listed when the signal arrived.
    QCOMPARE(THeadlessWait::run(settings, out), 1);
    QCOMPARE(outputOf(out),
             QStringList({QStringLiteral("20 segundos"), QStringLiteral("18 segundos"),
                          QStringLiteral("Enviando checagem de desligamento..."),
                          QStringLiteral("127.0.0.1:%1:ERP").arg(program.localPort())}));
    std::fclose(out);
}

void THeadlessWaitTest::portTakenEndsAsCouldNotProbe() {
    QUdpSocket taken;
    // Binding AnyIPv4 on port 0 holds a port, which the run is then told to use, so it must end as
    // cExitCouldNotProbe.
    QVERIFY(taken.bind(QHostAddress::AnyIPv4, 0));
    TWaitProcsSettings settings = shortWait();
    settings.FUdpPort = taken.localPort();
    std::FILE* out = std::tmpfile();
    QVERIFY(out != nullptr);
    QCOMPARE(THeadlessWait::run(settings, out), cExitCouldNotProbe);
    std::fclose(out);
}

QTEST_GUILESS_MAIN(THeadlessWaitTest)
#include "HeadlessWaitTest.moc"
