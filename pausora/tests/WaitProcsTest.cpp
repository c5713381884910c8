/*
 * Drives the wait window's logic with a hand-moved clock, calling the probe tick (Timer1Timer) and
 * the progress tick (Timer2Timer) directly. The fixture records each terminate exit code and each
 * sendFailed signal through spies. Expectations cover the countdown falling by 5 per quiet tick,
 * answers keeping it at 20, and merging of listed lines. They also cover progress in rounded
 * milliseconds, setUp failures on taken ports, clamping of the closing exit code, and a single
 * report for repeated send failures.
 */
#include "WaitProcs.h"

#include "Exception.h"
#include "PyxServicesDaemon.h"

#include <QNetworkDatagram>
#include <QSignalSpy>
#include <QTest>
#include <QUdpSocket>

#include <chrono>
#include <memory>

using namespace std::chrono_literals;

namespace {

// A wait on loopback with system-chosen ports, its clock moved by hand.
class TWaitFixture final {
public:
    explicit TWaitFixture(QList<quint16> AProbePorts = {}) {
        FSettings.FHttpPort = 0;
        FSettings.FUdpPort = 0;
        FSettings.FProbePorts = std::move(AProbePorts);
        FSettings.FDestination = QHostAddress(QHostAddress::LocalHost);
    }
    TWaitProcs& make() {
        // The clock lambda captures the fixture, which owns the wait through FWait. The spies are
        // attached before any call, so no signal is missed.
        FWait = std::make_unique<TWaitProcs>(FSettings, [this] { return FNow; });
        FTerminate = std::make_unique<QSignalSpy>(FWait.get(), &TWaitProcs::terminate);
        FFailed = std::make_unique<QSignalSpy>(FWait.get(), &TWaitProcs::sendFailed);
        return *FWait;
    }
    void advance(std::chrono::steady_clock::duration AStep) { FNow += AStep; }
    // The probe tick after its interval has passed.
    void probeTick() {
        // The interval comes from FSettings, so a tick always lands exactly when the next probe is
        // due.
        advance(FSettings.FProbeInterval);
        FWait->Timer1Timer();
    }
    // Returns the first argument of each terminate signal, in emission order.
    QList<int> exitCodes() const {
        QList<int> codes;
        for (const QList<QVariant>& call : *FTerminate) {
            codes.append(call.at(0).toInt());
        }
        return codes;
    }

    TWaitProcsSettings FSettings;
    std::chrono::steady_clock::time_point FNow{1000s};
    std::unique_ptr<TWaitProcs> FWait;
    std::unique_ptr<QSignalSpy> FTerminate;
    std::unique_ptr<QSignalSpy> FFailed;
};

int datagramsWaiting(QUdpSocket& ASocket) {
    int count = 0;
    // Keeps counting until 100 ms pass with nothing pending, and discards every datagram it
    // counts.
    while (ASocket.hasPendingDatagrams() || ASocket.waitForReadyRead(100)) {
        while (ASocket.hasPendingDatagrams()) {
            ASocket.receiveDatagram();
            ++count;
        }
    }
    return count;
}

} // namespace

class TWaitProcsTest final : public QObject {
    Q_OBJECT
private slots:
    void noAnswerEndsAfterFourQuietTicks();
    void answeringProgramKeepsTheWindow();
    void answersOverTheNetworkAreListed();
    void lines_data();
    void lines();
    void closeJustAfterTickCountsTheNewCycle();
    void countdownTextKeepsItsValueWhileAnswersCome();
    void progress();
    void progressRoundsHalvesToEven_data();
    void progressRoundsHalvesToEven();
    void portTakenEndsAsCouldNotProbe_data();
    void portTakenEndsAsCouldNotProbe();
    void closeClampsTheCount_data();
    void closeClampsTheCount();
    void failedSendIsReportedOncePerError();
};

void TWaitProcsTest::noAnswerEndsAfterFourQuietTicks() {
    QUdpSocket program;
    QVERIFY(program.bind(QHostAddress::LocalHost, 0));
    TWaitFixture fixture({program.localPort()});
    TWaitProcs& wait = fixture.make();
    wait.setUp();
    // Right after setUp, the count reads 20, the shutdown flag is set and no probe has been sent
    // yet.
    QCOMPARE(wait.countdownText(), QStringLiteral("20 segundos"));
    QCOMPARE(wait.status(), QStringLiteral("Testando..."));
    QCOMPARE(wait.shutdownService()->shutdownTime(), true);
    QCOMPARE(datagramsWaiting(program), 0);

    QStringList shown;
    for (int tick = 1; tick <= 4; ++tick) {
        QVERIFY(fixture.exitCodes().isEmpty());
        fixture.probeTick();
        shown.append(wait.countdownText());
        // Each tick sends two datagrams, "shutdown" and "isalive", to the one probe port.
        QCOMPARE(datagramsWaiting(program), 2);
    }
    QCOMPARE(shown, QStringList({QStringLiteral("15 segundos"), QStringLiteral("10 segundos"),
                                 QStringLiteral("5 segundos"), QStringLiteral("0 segundos")}));
    // After the fourth quiet tick the count reads 0, and the wait ends with cExitNoProgram.
    QCOMPARE(fixture.exitCodes(), QList<int>{cExitNoProgram});
    QCOMPARE(wait.status(), QStringLiteral("Enviando checagem de desligamento..."));
}

void TWaitProcsTest::answeringProgramKeepsTheWindow() {
    TWaitFixture fixture;
    TWaitProcs& wait = fixture.make();
    wait.setUp();
    // An answer before every tick keeps countdown() at 20, so ten ticks pass with no exit.
    for (int tick = 1; tick <= 10; ++tick) {
        wait.IsAliveReceived(QStringLiteral("10.0.0.7"), 7241, QStringLiteral("Erp"));
        QCOMPARE(wait.lines(), QStringList{QStringLiteral("10.0.0.7:7241:Erp")});
        fixture.probeTick();
        QCOMPARE(wait.countdown(), std::optional<int>(20));
    }
    QVERIFY(fixture.exitCodes().isEmpty());
    // close() exits with the number of listed programs, here one.
    wait.IsAliveReceived(QStringLiteral("10.0.0.7"), 7241, QStringLiteral("Erp"));
    wait.close();
    QCOMPARE(fixture.exitCodes(), QList<int>{1});
}

void TWaitProcsTest::answersOverTheNetworkAreListed() {
    QUdpSocket program;
    QVERIFY(program.bind(QHostAddress::LocalHost, 0));
    TWaitFixture fixture({program.localPort()});
    TWaitProcs& wait = fixture.make();
    wait.setUp();
    fixture.probeTick();
    QVERIFY(program.waitForReadyRead(2000));
    program.writeDatagram(" Erp\r\n", QHostAddress::LocalHost, wait.prober()->boundPort());
    const QString line = QStringLiteral("127.0.0.1:%1:Erp").arg(program.localPort());
    QTRY_COMPARE(wait.lines(), QStringList{line});
}

void TWaitProcsTest::lines_data() {
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<QStringList>("expected");
    // Lines read address:port:text. An answer repeated with the same address, port and text is
    // listed once.
    QTest::newRow("one") << QStringList{"A|7241|X"} << QStringList{"A:7241:X"};
    QTest::newRow("twice") << QStringList{"A|7241|X", "A|7241|X"} << QStringList{"A:7241:X"};
    // Address and text are compared without case, and the first spelling is kept.
    QTest::newRow("case") << QStringList{"A|7241|erp", "a|7241|ERP"} << QStringList{"A:7241:erp"};
    QTest::newRow("other port") << QStringList{"A|7241|X", "A|7242|X"}
                                << QStringList{"A:7241:X", "A:7242:X"};
    QTest::newRow("empty text") << QStringList{"A|7241|"} << QStringList{"A:7241:"};
}

void TWaitProcsTest::lines() {
    QFETCH(QStringList, answers);
    QFETCH(QStringList, expected);
    TWaitFixture fixture;
    TWaitProcs& wait = fixture.make();
    for (const QString& answer : answers) {
        const QStringList parts = answer.split(QLatin1Char('|'));
        // Each row is split on '|' into address, port and text. setUp is not needed to list
        // answers.
        wait.IsAliveReceived(parts[0], parts[1].toInt(), parts[2]);
    }
    QCOMPARE(wait.lines(), expected);
}

void TWaitProcsTest::closeJustAfterTickCountsTheNewCycle() {
    TWaitFixture fixture;
    TWaitProcs& wait = fixture.make();
    wait.setUp();
    wait.IsAliveReceived(QStringLiteral("A"), 7241, QStringLiteral("X"));
    wait.IsAliveReceived(QStringLiteral("B"), 7241, QStringLiteral("X"));
    // The tick starts a new cycle that clears the two answers, so close() right after exits with
    // 0.
    fixture.probeTick();
    wait.close();
    QCOMPARE(fixture.exitCodes(), QList<int>{0});
}

void TWaitProcsTest::countdownTextKeepsItsValueWhileAnswersCome() {
    TWaitFixture fixture;
    TWaitProcs& wait = fixture.make();
    wait.setUp();
    fixture.probeTick();
    fixture.probeTick();
    QCOMPARE(wait.countdownText(), QStringLiteral("10 segundos"));
    // The count is reset by each answered tick, but the shown text keeps "10 segundos". The next
    // quiet tick then shows 15, counting down from 20.
    for (int tick = 0; tick < 3; ++tick) {
        wait.IsAliveReceived(QStringLiteral("A"), 7241, QStringLiteral("X"));
        fixture.probeTick();
        QCOMPARE(wait.countdownText(), QStringLiteral("10 segundos"));
    }
    fixture.probeTick();
    QCOMPARE(wait.countdownText(), QStringLiteral("15 segundos"));
}

void TWaitProcsTest::progress() {
    TWaitFixture fixture;
    TWaitProcs& wait = fixture.make();
    // The 300 ms before setUp do not count: progress is measured from setUp and then from each
    // probe tick.
    fixture.advance(300ms);
    wait.setUp();
    fixture.advance(1200ms);
    wait.Timer2Timer();
    QCOMPARE(wait.status(), QStringLiteral("Esperando respostas de programas ativos"));
    QCOMPARE(wait.progress(), 1200);
    fixture.advance(4s);
    wait.Timer2Timer();
    QCOMPARE(wait.progress(), 5000);
    fixture.advance(10ms);
    // A probe tick restarts the measure, so 10 ms later progress reads 10.
    wait.Timer1Timer();
    QCOMPARE(wait.progress(), 0);
    fixture.advance(10ms);
    wait.Timer2Timer();
    QCOMPARE(wait.progress(), 10);
}

void TWaitProcsTest::progressRoundsHalvesToEven_data() {
    QTest::addColumn<int>("microseconds");
    QTest::addColumn<int>("position");
    // Elapsed microseconds are rounded to milliseconds with halves to even: 1500 and 2500 both
    // give 2, 2600 gives 3 and 400 gives 0. Without setUp, time counts from when make() built the
    // wait.
    QTest::newRow("1.5 ms") << 1500 << 2;
    QTest::newRow("2.5 ms") << 2500 << 2;
    QTest::newRow("2.6 ms") << 2600 << 3;
    QTest::newRow("0.4 ms") << 400 << 0;
}

void TWaitProcsTest::progressRoundsHalvesToEven() {
    QFETCH(int, microseconds);
    QFETCH(int, position);
    TWaitFixture fixture;
    TWaitProcs& wait = fixture.make();
    fixture.advance(std::chrono::microseconds(microseconds));
    wait.Timer2Timer();
    QCOMPARE(wait.progress(), position);
}

void TWaitProcsTest::portTakenEndsAsCouldNotProbe_data() {
    QTest::addColumn<bool>("httpTaken");
    QTest::newRow("HTTP port") << true;
    QTest::newRow("UDP port") << false;
}

// A wait that could not bind a port has probed nothing: it must not end as "no program".
void TWaitProcsTest::portTakenEndsAsCouldNotProbe() {
    QFETCH(bool, httpTaken);
    TWaitFixture first;
    first.make().setUp();
    TWaitFixture second;
    if (httpTaken) {
        // The first wait holds both ports, and the second is told to bind one of them.
        second.FSettings.FHttpPort = first.FWait->daemon()->boundPort();
    } else {
        second.FSettings.FUdpPort = first.FWait->prober()->boundPort();
    }
    TWaitProcs& wait = second.make();
    QVERIFY_THROWS_EXCEPTION(std::exception, wait.setUp());
    // The test expects the prober to exist only when the HTTP port was the taken one.
    QCOMPARE(wait.prober() == nullptr, httpTaken);
    QVERIFY(second.exitCodes().isEmpty());
    // The failure ends the wait only at the next probe tick, with cExitCouldNotProbe.
    second.probeTick();
    QCOMPARE(second.exitCodes(), QList<int>{cExitCouldNotProbe});
}

void TWaitProcsTest::closeClampsTheCount_data() {
    QTest::addColumn<int>("listed");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("3") << 3 << 3;
    QTest::newRow("254") << 254 << 254;
    QTest::newRow("255") << 255 << 254;
    QTest::newRow("256") << 256 << 254;
}

// 256 listed programs must not read as exit code 0, nor 255 as "could not probe".
void TWaitProcsTest::closeClampsTheCount() {
    QFETCH(int, listed);
    QFETCH(int, exitCode);
    TWaitFixture fixture;
    TWaitProcs& wait = fixture.make();
    for (int i = 0; i < listed; ++i) {
        // Addresses 10.0.i/250.i%250 stay distinct: for i = 255 this gives 10.0.1.5. Each address
        // is therefore listed.
        wait.IsAliveReceived(QStringLiteral("10.0.%1.%2").arg(i / 250).arg(i % 250), 7240,
                             QString());
    }
    QCOMPARE(wait.lines().size(), listed);
    wait.close();
    QCOMPARE(fixture.exitCodes(), QList<int>{exitCode});
}

// A machine without a network fails every cycle alike; the ticks go on.
void TWaitProcsTest::failedSendIsReportedOncePerError() {
    TWaitFixture fixture({0});
    TWaitProcs& wait = fixture.make();
    wait.setUp();
    wait.IsAliveReceived(QStringLiteral("A"), 7241, QStringLiteral("X"));
    // 2 seconds of progress are shown before the ticks, so a reset would be visible.
    fixture.advance(2s);
    wait.Timer2Timer();
    for (int tick = 0; tick < 3; ++tick) {
        fixture.probeTick();
    }
    // Three ticks fail alike, yet the spy expects a single sendFailed, carrying a non-empty
    // message.
    QCOMPARE(fixture.FFailed->size(), 1);
    QVERIFY(!fixture.FFailed->at(0).at(0).toString().isEmpty());
    // The rest of a failed tick is skipped: the list stays, the bar is not reset.
    QCOMPARE(wait.lines().size(), 1);
    QCOMPARE(wait.progress(), 2000);
    QCOMPARE(wait.countdownText(), QStringLiteral("20 segundos"));
    QVERIFY(fixture.exitCodes().isEmpty());
}

QTEST_GUILESS_MAIN(TWaitProcsTest)
#include "WaitProcsTest.moc"
