// pausora-client-sim: a client program of the suite as Pausora sees it. Listens on
// one UDP port, answers "isalive" with a text, and on "shutdown" asks the sender's
// shutdown service whether it is shutdown time. One line on standard output per event.
//
//   pausora-client-sim --port P --text T [--http-port 7238] [--answers N]
//
// With --answers N it stops answering after N probes.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QNetworkDatagram>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTextStream>
#include <QUdpSocket>

#include <cstdio>

namespace {

// Flushing after every line lets a process reading the pipe see each event as soon as it happens.
void say(const QString& ALine) {
    std::fputs(ALine.toUtf8().append('\n').constData(), stdout);
    std::fflush(stdout);
}

// The CDATA of <shutdown-time> from the reply of the shutdown service, or the status line.
QString askShutdownTime(const QHostAddress& AHost, quint16 APort) {
    QTcpSocket socket;
    socket.connectToHost(AHost, APort);
    // A connect that takes over 3 seconds or fails is reported as "error <text>" in place of the
    // CDATA; nothing is thrown.
    if (!socket.waitForConnected(3000)) {
        return QStringLiteral("error ") + socket.errorString();
    }
    // Connection: close makes the server end the stream after its reply, which is what ends the
    // read loop below.
    socket.write("GET /shutdown-service/isShutdownTime HTTP/1.1\r\nHost: pausora\r\n"
                 "Content-Length: 0\r\nConnection: close\r\n\r\n");
    QByteArray reply;
    // Reading goes on until 3 seconds pass with no new data and nothing is left buffered. The
    // bytesAvailable check catches data that arrived before the wait.
    while (socket.waitForReadyRead(3000) || socket.bytesAvailable() > 0) {
        reply += socket.readAll();
    }
    reply += socket.readAll();
    static const QRegularExpression cdata(
        QStringLiteral("<shutdown-time><!\\[CDATA\\[(.*)\\]\\]></shutdown-time>"));
    const QRegularExpressionMatch match = cdata.match(QString::fromUtf8(reply));
    // Without a match, the first line up to '\r' is returned, normally the status line. If there
    // is no '\r', indexOf gives -1 and left(-1) returns the whole reply.
    return match.hasMatch()
               ? match.captured(1)
               : QStringLiteral("unreadable ") + QString::fromUtf8(reply.left(reply.indexOf('\r')));
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("port"), QStringLiteral("UDP port"), QStringLiteral("P")});
    parser.addOption({QStringLiteral("text"), QStringLiteral("answer"), QStringLiteral("T")});
    parser.addOption({QStringLiteral("http-port"), QStringLiteral("HTTP port"), QStringLiteral("H"),
                      QStringLiteral("7238")});
    parser.addOption({QStringLiteral("answers"), QStringLiteral("probes answered"),
                      QStringLiteral("N"), QStringLiteral("-1")});
    parser.process(application);
    // A missing or invalid --port converts to 0, so the system picks the port, which the
    // "listening" line then reports.
    const quint16 port = parser.value(QStringLiteral("port")).toUShort();
    const QByteArray text = parser.value(QStringLiteral("text")).toUtf8();
    const quint16 httpPort = parser.value(QStringLiteral("http-port")).toUShort();
    // The default of -1 means no limit: answersLeft is only decremented while above 0, so -1 never
    // reaches 0.
    int answersLeft = parser.value(QStringLiteral("answers")).toInt();

    QUdpSocket socket;
    if (!socket.bind(QHostAddress::AnyIPv4, port)) {
        say(QStringLiteral("bind failed ") + socket.errorString());
        return 1;
    }
    say(QStringLiteral("listening %1").arg(socket.localPort()));
    QObject::connect(&socket, &QUdpSocket::readyRead, [&] {
        while (socket.hasPendingDatagrams()) {
            const QNetworkDatagram datagram = socket.receiveDatagram();
            const QString from = QStringLiteral("%1:%2")
                                     .arg(datagram.senderAddress().toString())
                                     .arg(datagram.senderPort());
            if (datagram.data() == "isalive") {
                // Once the budget is spent, probes are still logged but get no reply.
                if (answersLeft == 0) {
                    say(QStringLiteral("isalive ") + from + QStringLiteral(" silent"));
                    continue;
                }
                if (answersLeft > 0) {
                    --answersLeft;
                }
                // The reply goes back to the sender's address and port, the prober's socket, as
                // the raw --text bytes without trimming.
                socket.writeDatagram(text, datagram.senderAddress(),
                                     static_cast<quint16>(datagram.senderPort()));
                say(QStringLiteral("isalive ") + from + QStringLiteral(" answered"));
            } else if (datagram.data() == "shutdown") {
                say(QStringLiteral("shutdown ") + from);
                // Only the exact bytes "shutdown" lead here. The HTTP query blocks inside the
                // readyRead handler, for up to 3 seconds per wait.
                say(QStringLiteral("shutdown-time ") +
                    askShutdownTime(datagram.senderAddress(), httpPort));
            } else {
                say(QStringLiteral("other ") + from);
            }
        }
    });
    return QCoreApplication::exec();
}
