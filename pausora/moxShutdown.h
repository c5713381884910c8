#pragma once

#include "PyxCustomXMLService.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QUdpSocket;

// The shutdown service: tells the suite's client programs whether it is shutdown time.
class TMOXShutdownService final : public TPyxCustomXMLService {
public:
    QString GetServiceName() const override { return QStringLiteral("shutdown-service"); }
    bool shutdownTime() const { return FshutdownTime.load(); }
    void setShutdownTime(bool AShutdownTime) { FshutdownTime = AShutdownTime; }

    // Appends <shutdown-time> with the CDATA section "-1" (True) or "0" (False).
    void isShutdownTime(TPyxRequestParams& AParams);

    const TPyxOperationTable& Operations() const override { return classOperations(); }
    static const TPyxOperationTable& classOperations();

private:
    // Read on connection threads.
    std::atomic<bool> FshutdownTime{false};
};

// The part of an answer datagram that is read.
constexpr qsizetype cMaxAnswerBytes = 8192;

// The text an answer datagram gives: its bytes one for one as characters, without
// leading and trailing spaces and control characters. None for an empty datagram.
std::optional<QString> isAliveAnswerText(const QByteArray& ADatagram);

// The probe ports of the suite's client programs: 7240 to 7254, ascending.
QList<quint16> defaultProbePorts();

// The is-alive prober: broadcasts "shutdown" and "isalive" to the client programs'
// ports and hands every datagram that comes back to OnAlive, on the owner's thread.
class TMOXIsAliveUdpClient final : public QObject {
public:
    using TAliveEvent = std::function<void(TMOXIsAliveUdpClient* ASender, const QString& AAddress,
                                           int APort, const QString& AText)>;

    // Tries to open at once; a failure then is left for the owner's SetActive(true).
    explicit TMOXIsAliveUdpClient(
        QObject* AOwner = nullptr, quint16 APort = 7239,
        QList<quint16> AProbePorts = defaultProbePorts(),
        QHostAddress ADestination = QHostAddress(QHostAddress::Broadcast));
    ~TMOXIsAliveUdpClient() override;
    TMOXIsAliveUdpClient(const TMOXIsAliveUdpClient&) = delete;
    TMOXIsAliveUdpClient& operator=(const TMOXIsAliveUdpClient&) = delete;

    // Opening binds the port on every local IPv4 address and, where the system has
    // IPv6, on every IPv6 address; raises Exception with the socket's error text when
    // it cannot. Asking for the state it has does nothing.
    void SetActive(bool AActive);
    bool Active() const;
    // The IPv4 socket's port while active (the one the system chose for port 0), else 0.
    quint16 boundPort() const;

    // One datagram to each probe port in order, from the IPv4 socket. A failed send
    // raises Exception with the socket's error text; the ports after it are not sent to.
    void SendShutdown();
    void SendIsAlive();

    TAliveEvent OnAlive;

private:
    void sendToEveryPort(const QByteArray& ADatagram);
    void UDPRead(QUdpSocket& ASocket);
    std::unique_ptr<QUdpSocket> openSocket(const QHostAddress& AAddress, quint16 APort);

    quint16 FPort;
    QList<quint16> FProbePorts;
    QHostAddress FDestination;
    std::unique_ptr<QUdpSocket> FSocket4;
    std::unique_ptr<QUdpSocket> FSocket6;
};
