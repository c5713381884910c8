/*
 * Tests the shutdown service through a loopback daemon, and the UDP prober against loopback
 * sockets that play the client programs. The first rows check trimming of answer text, then the
 * XML reply and 404 for an unknown operation. The prober cases cover send order, one OnAlive event
 * per answer, IPv6 senders and truncation at cMaxAnswerBytes. They also cover repeated activation,
 * a taken port and a failed send stopping a cycle.
 */
#include "moxShutdown.h"

#include "Exception.h"
#include "PyxServicesDaemon.h"
#include "TestHttpClient.h"

#include <QList>
#include <QNetworkDatagram>
#include <QTest>
#include <QUdpSocket>

#include <memory>

namespace {

struct TAnswer {
    QString FAddress;
    int FPort = 0;
    QString FText;
};

// A client program on a system-chosen loopback port.
std::unique_ptr<QUdpSocket> loopbackListener() {
    auto socket = std::make_unique<QUdpSocket>();
    if (!socket->bind(QHostAddress::LocalHost, 0)) {
        qFatal("no loopback UDP port");
    }
    return socket;
}

QList<QByteArray> receiveAll(QUdpSocket& ASocket, int ACount) {
    QList<QByteArray> received;
    // Stops after ACount datagrams or after 2 seconds with nothing new, so it may return fewer
    // than asked.
    while (received.size() < ACount && ASocket.waitForReadyRead(2000)) {
        while (ASocket.hasPendingDatagrams()) {
            received.append(ASocket.receiveDatagram().data());
        }
    }
    return received;
}

} // namespace

class TShutdownTest final : public QObject {
    Q_OBJECT
private slots:
    void answerText_data();
    void answerText();
    void isShutdownTime_data();
    void isShutdownTime();
    void unknownOperationIsNotFound();
    void probesGoToEveryPortInOrder();
    void answersReachOnAliveOneEach();
    void answerOverIPv6();
    void longAnswerIsCut();
    void secondActivationOpensNothing();
    void portTakenFailsActivation();
    void failedSendStopsTheCycle();
};

void TShutdownTest::answerText_data() {
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<bool>("raised");
    QTest::addColumn<QString>("text");
    // Rows cover trailing CR LF, spaces only (an empty text rather than none), the empty datagram
    // (none) and inner spaces kept. The last row has byte 0xE9 read as U+00E9.
    QTest::newRow("padded") << QByteArray("  ok\r\n") << true << QStringLiteral("ok");
    QTest::newRow("spaces only") << QByteArray("   ") << true << QString();
    QTest::newRow("empty") << QByteArray() << false << QString();
    QTest::newRow("inner spaces kept")
        << QByteArray("\tErp  v2\x01") << true << QStringLiteral("Erp  v2");
    QTest::newRow("bytes as characters")
        << QByteArray("caf\xe9") << true << QStringLiteral("caf\u00e9");
}

void TShutdownTest::answerText() {
    QFETCH(QByteArray, datagram);
    QFETCH(bool, raised);
    QFETCH(QString, text);
    const std::optional<QString> result = isAliveAnswerText(datagram);
    QCOMPARE(result.has_value(), raised);
    if (raised) {
        QCOMPARE(*result, text);
    }
}

void TShutdownTest::isShutdownTime_data() {
    QTest::addColumn<bool>("shutdownTime");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("cdata");
    QTest::newRow("true") << true << QByteArray("/shutdown-service/isShutdownTime")
                          << QByteArray("-1");
    QTest::newRow("false") << false << QByteArray("/shutdown-service/isShutdownTime")
                           << QByteArray("0");
    // This row expects the operation lookup to ignore the case of the operation name.
    QTest::newRow("any case") << true << QByteArray("/shutdown-service/isshutdowntime")
                              << QByteArray("-1");
}

void TShutdownTest::isShutdownTime() {
    QFETCH(bool, shutdownTime);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, cdata);
    // Port 0 with loopback scope gives a system-chosen local port, read back by boundPort().
    // adoptService returns the service, so the test can set its flag before activation.
    TPyxServicesDaemon daemon(0, TPyxListenScope::lsLoopback);
    auto& service = daemon.adoptService(std::make_unique<TMOXShutdownService>());
    QCOMPARE(service.shutdownTime(), false);
    service.SetDaemon(&daemon);
    service.setShutdownTime(shutdownTime);
    daemon.SetActive(true);

    const TRawReply reply = httpExchange(daemon.boundPort(), rawRequest("GET", path.toStdString()));
    QCOMPARE(reply.FStatus, 200);
    QCOMPARE(QByteArray::fromStdString(reply.header("Content-Type").value_or("")),
             QByteArray("text/xml; charset=utf-8"));
    // The operation's element is expected directly under the response root, its value wrapped in
    // CDATA.
    const QByteArray expected = "<pyx-xml-resposta><shutdown-time><![CDATA[" + cdata +
                                "]]></shutdown-time></pyx-xml-resposta>";
    QVERIFY2(QByteArray::fromStdString(reply.FBody).contains(expected), reply.FBody.c_str());
}

void TShutdownTest::unknownOperationIsNotFound() {
    TPyxServicesDaemon daemon(0, TPyxListenScope::lsLoopback);
    daemon.adoptService(std::make_unique<TMOXShutdownService>()).SetDaemon(&daemon);
    daemon.SetActive(true);
    const TRawReply reply =
        httpExchange(daemon.boundPort(), rawRequest("GET", "/shutdown-service/other"));
    QCOMPARE(reply.FStatus, 404);
    QVERIFY(QString::fromStdString(reply.FBytes)
                .contains(QStringLiteral("Operação do serviço não encontrada!")));
}

void TShutdownTest::probesGoToEveryPortInOrder() {
    const auto first = loopbackListener();
    const auto second = loopbackListener();
    // Port 0 binds a system-chosen port. The constructor already activates the prober, so Active()
    // holds without a SetActive call.
    TMOXIsAliveUdpClient prober(nullptr, 0, {first->localPort(), second->localPort()},
                                QHostAddress(QHostAddress::LocalHost));
    QVERIFY(prober.Active());
    prober.SendShutdown();
    prober.SendIsAlive();
    const QList<QByteArray> expected{"shutdown", "isalive"};
    // Each listener receives both datagrams in send order: every "shutdown" send precedes every
    // "isalive".
    QCOMPARE(receiveAll(*first, 2), expected);
    QCOMPARE(receiveAll(*second, 2), expected);
}

// Two equal answers are two events: merging them is the window's business.
void TShutdownTest::answersReachOnAliveOneEach() {
    // An empty probe port list is enough here, since the test only receives answers.
    TMOXIsAliveUdpClient prober(nullptr, 0, {}, QHostAddress(QHostAddress::LocalHost));
    QList<TAnswer> answers;
    prober.OnAlive = [&answers, &prober](TMOXIsAliveUdpClient* ASender, const QString& AAddress,
                                         int APort, const QString& AText) {
        QCOMPARE(ASender, &prober);
        answers.append({AAddress, APort, AText});
    };
    const auto client = loopbackListener();
    // Of these four datagrams, the empty one is dropped and the all-space one gives an empty text.
    // The two "ok" answers stay two events, so three events are expected.
    for (const QByteArray& datagram :
         {QByteArray("  ok\r\n"), QByteArray(), QByteArray("  "), QByteArray("  ok\r\n")}) {
        client->writeDatagram(datagram, QHostAddress::LocalHost, prober.boundPort());
    }
    QTRY_COMPARE(answers.size(), 3);
    // The extra 50 ms checks that no fourth event arrives late.
    QTest::qWait(50);
    QCOMPARE(answers.size(), 3);
    QCOMPARE(answers[0].FAddress, QStringLiteral("127.0.0.1"));
    // The reported port is the sender's, that is, the client's own bound port.
    QCOMPARE(answers[0].FPort, client->localPort());
    QCOMPARE(answers[0].FText, QStringLiteral("ok"));
    QCOMPARE(answers[1].FText, QString());
    QCOMPARE(answers[2].FText, QStringLiteral("ok"));
}

void TShutdownTest::answerOverIPv6() {
    QUdpSocket client;
    // Skipped where the system has no IPv6 loopback.
    if (!client.bind(QHostAddress::LocalHostIPv6, 0)) {
        QSKIP("no IPv6 loopback here");
    }
    TMOXIsAliveUdpClient prober(nullptr, 0, {}, QHostAddress(QHostAddress::LocalHost));
    QString address;
    prober.OnAlive = [&address](TMOXIsAliveUdpClient*, const QString& AAddress, int,
                                const QString&) {
        address = AAddress;
    };
    client.writeDatagram("ok", QHostAddress::LocalHostIPv6, prober.boundPort());
    // The datagram reaches the prober's IPv6 socket, which shares the IPv4 port number. "::1" is
    // not IPv4-mapped, so it is reported as is.
    QTRY_COMPARE(address, QStringLiteral("::1"));
}

void TShutdownTest::longAnswerIsCut() {
    TMOXIsAliveUdpClient prober(nullptr, 0, {}, QHostAddress(QHostAddress::LocalHost));
    QString text;
    prober.OnAlive = [&text](TMOXIsAliveUdpClient*, const QString&, int, const QString& AText) {
        text = AText;
    };
    const auto client = loopbackListener();
    // 8196 bytes are sent. Only the first 8192 are kept, all 'a', and the "bbbb" is cut off.
    client->writeDatagram(QByteArray(cMaxAnswerBytes, 'a') + "bbbb", QHostAddress::LocalHost,
                          prober.boundPort());
    QTRY_VERIFY(!text.isEmpty());
    QCOMPARE(text, QString(cMaxAnswerBytes, QLatin1Char('a')));
}

void TShutdownTest::secondActivationOpensNothing() {
    TMOXIsAliveUdpClient prober(nullptr, 0, {}, QHostAddress(QHostAddress::LocalHost));
    const quint16 port = prober.boundPort();
    QVERIFY(port != 0);
    // A second SetActive(true) opens nothing, so the bound port is unchanged.
    prober.SetActive(true);
    QCOMPARE(prober.boundPort(), port);
    prober.SetActive(false);
    QVERIFY(!prober.Active());
}

void TShutdownTest::portTakenFailsActivation() {
    QUdpSocket taken;
    QVERIFY(taken.bind(QHostAddress::AnyIPv4, 0));
    TMOXIsAliveUdpClient prober(nullptr, taken.localPort(), {}, QHostAddress::LocalHost);
    // The constructor's failed activation was swallowed, so the prober starts inactive. The
    // explicit call then throws and leaves it inactive.
    QVERIFY(!prober.Active());
    QVERIFY_THROWS_EXCEPTION(Exception, prober.SetActive(true));
    QVERIFY(!prober.Active());
}

// The system refuses destination port 0, so the first datagram of the cycle fails.
void TShutdownTest::failedSendStopsTheCycle() {
    const auto after = loopbackListener();
    // Probe port 0 comes first, so the listener at the second port must receive nothing within 200
    // ms.
    TMOXIsAliveUdpClient prober(nullptr, 0, {0, after->localPort()},
                                QHostAddress(QHostAddress::LocalHost));
    QVERIFY_THROWS_EXCEPTION(Exception, prober.SendShutdown());
    QVERIFY(!after->waitForReadyRead(200));
}

QTEST_GUILESS_MAIN(TShutdownTest)
#include "ShutdownTest.moc"
