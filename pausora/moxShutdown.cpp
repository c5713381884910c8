/*
 * Serves the shutdown-time flag as an XML operation and probes the suite's client programs over
 * UDP. SetActive(true) opens an IPv4 socket and then an IPv6 socket on the same port number. Each
 * socket is wired through openSocket to UDPRead, and Active() only checks that the IPv4 socket
 * exists. SendShutdown and SendIsAlive go through sendToEveryPort, which sends only from the IPv4
 * socket, with broadcast switched on for that call. Answers arriving on either socket are trimmed
 * by isAliveAnswerText and handed to OnAlive.
 */
#include "moxShutdown.h"

#include "Exception.h"
#include "PyxOperationTable.h"
#include "PyxRequestParams.h"
#include "PyxXmlDocument.h"

#include <QNetworkDatagram>
#include <QUdpSocket>

#include <sys/socket.h>

// The element goes under the root of the response document carried by the request, and the flag is
// read once per request.
void TMOXShutdownService::isShutdownTime(TPyxRequestParams& AParams) {
    AParams.FResponseXML->root()
        .appendElement(QStringLiteral("shutdown-time"))
        .appendCData(shutdownTime() ? QStringLiteral("-1") : QStringLiteral("0"));
}

const TPyxOperationTable& TMOXShutdownService::classOperations() {
    using T = TMOXShutdownService;
    static const TPyxOperationTable table(
        &TPyxCustomXMLService::classOperations(),
        {TPyxOperationTable::entry(QStringLiteral("isShutdownTime"), &T::isShutdownTime)});
    return table;
}

std::optional<QString> isAliveAnswerText(const QByteArray& ADatagram) {
    if (ADatagram.isEmpty()) {
        return std::nullopt;
    }
    const QByteArray read = ADatagram.left(cMaxAnswerBytes);
    qsizetype first = 0;
    qsizetype last = read.size();
    // The comparison is unsigned, so Latin-1 bytes above 0x7F such as 0xE9 are kept, while any
    // byte up to 0x20 is trimmed. For "  ok\r\n", first stops at 2 and last at 4, giving "ok".
    while (first < last && static_cast<unsigned char>(read[first]) <= ' ') {
        ++first;
    }
    // The last > first guard makes an all-space datagram give an empty string rather than none.
    // For "   ", first reaches 3 and this loop does not run.
    while (last > first && static_cast<unsigned char>(read[last - 1]) <= ' ') {
        --last;
    }
    return QString::fromLatin1(read.mid(first, last - first));
}

QList<quint16> defaultProbePorts() {
    QList<quint16> ports;
    for (quint16 port = 7240; port <= 7254; ++port) {
        ports.append(port);
    }
    return ports;
}

TMOXIsAliveUdpClient::TMOXIsAliveUdpClient(QObject* AOwner, quint16 APort,
                                           QList<quint16> AProbePorts, QHostAddress ADestination)
    : QObject(AOwner)
    , FPort(APort)
    , FProbePorts(std::move(AProbePorts))
    , FDestination(std::move(ADestination)) {
    try {
        SetActive(true);
    } catch (const Exception&) {
        // The owner activates it again, and that is where a failed bind shows.
    }
}

TMOXIsAliveUdpClient::~TMOXIsAliveUdpClient() = default;

std::unique_ptr<QUdpSocket> TMOXIsAliveUdpClient::openSocket(const QHostAddress& AAddress,
                                                             quint16 APort) {
    auto socket = std::make_unique<QUdpSocket>();
    // DontShareAddress makes a port already held by another socket fail here instead of being
    // shared. On a throw, the unique_ptr frees the socket.
    if (!socket->bind(AAddress, APort, QAbstractSocket::DontShareAddress)) {
        throw Exception(socket->errorString());
    }
    QUdpSocket& bound = *socket;
    // Capturing the socket by reference holds because the connection goes away with the socket,
    // which the returned unique_ptr owns.
    connect(&bound, &QUdpSocket::readyRead, this, [this, &bound] { UDPRead(bound); });
    return socket;
}

void TMOXIsAliveUdpClient::SetActive(bool AActive) {
    if (AActive == Active()) {
        return;
    }
    if (!AActive) {
        FSocket6.reset();
        FSocket4.reset();
        return;
    }
    // Port 0 lets the system choose. IPv6 then takes the IPv4 socket's actual port, so one
    // boundPort reaches both sockets.
    auto socket4 = openSocket(QHostAddress(QHostAddress::AnyIPv4), FPort);
    std::unique_ptr<QUdpSocket> socket6;
    try {
        socket6 = openSocket(QHostAddress(QHostAddress::AnyIPv6), socket4->localPort());
    } catch (const Exception&) {
        // Only a port taken on IPv6 fails the opening; a system without IPv6 does not.
        QUdpSocket probe;
        // A throwaway IPv6 bind to port 0 tells the two cases apart. If it works, IPv6 exists and
        // the error is rethrown; if not, the client runs with no IPv6 socket.
        if (probe.bind(QHostAddress(QHostAddress::AnyIPv6), 0)) {
            throw;
        }
    }
    // The sockets are stored only after both steps, so a throw leaves the client inactive and the
    // IPv4 socket closed by its unique_ptr.
    FSocket4 = std::move(socket4);
    FSocket6 = std::move(socket6);
}

bool TMOXIsAliveUdpClient::Active() const {
    return FSocket4 != nullptr;
}

quint16 TMOXIsAliveUdpClient::boundPort() const {
    return FSocket4 ? FSocket4->localPort() : 0;
}

void TMOXIsAliveUdpClient::SendShutdown() {
    sendToEveryPort(QByteArrayLiteral("shutdown"));
}

void TMOXIsAliveUdpClient::SendIsAlive() {
    sendToEveryPort(QByteArrayLiteral("isalive"));
}

namespace {

void setBroadcast(QUdpSocket& ASocket, int AOn) {
    ::setsockopt(static_cast<int>(ASocket.socketDescriptor()), SOL_SOCKET, SO_BROADCAST, &AOn,
                 sizeof(AOn));
}

} // namespace

void TMOXIsAliveUdpClient::sendToEveryPort(const QByteArray& ADatagram) {
    if (!FSocket4) {
        throw Exception(QStringLiteral("Socket UDP fechado."));
    }
    QUdpSocket& socket = *FSocket4;
    // SO_BROADCAST lets the socket send to a broadcast destination. The guard below clears it on
    // every exit, including a throw from the loop.
    setBroadcast(socket, 1);
    struct TBroadcastOff {
        QUdpSocket& FSocket;
        ~TBroadcastOff() { setBroadcast(FSocket, 0); }
    } broadcastOff{socket};
    for (const quint16 port : FProbePorts) {
        if (socket.writeDatagram(ADatagram, FDestination, port) < 0) {
            throw Exception(socket.errorString());
        }
    }
}

void TMOXIsAliveUdpClient::UDPRead(QUdpSocket& ASocket) {
    while (ASocket.hasPendingDatagrams()) {
        // Draining in a loop handles several datagrams per readyRead. The size argument truncates
        // longer payloads to cMaxAnswerBytes.
        const QNetworkDatagram datagram = ASocket.receiveDatagram(cMaxAnswerBytes);
        const std::optional<QString> text = isAliveAnswerText(datagram.data());
        if (!text || !OnAlive) {
            continue;
        }
        QHostAddress sender = datagram.senderAddress();
        bool isV4 = false;
        const quint32 v4 = sender.toIPv4Address(&isV4);
        if (isV4) {
            sender = QHostAddress(v4);
        }
        OnAlive(this, sender.toString(), datagram.senderPort(), *text);
    }
}
