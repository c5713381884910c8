#pragma once

#include "Exception.h"
#include "RemoteFrame.h"
#include "RemoteSocket.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <cstddef>
#include <string>

enum class TRemoteErrorKind {
    rekUnreachable, // no connection, the connection dropped, or no reply in time
    rekProtocol,    // the peer does not speak framed JSON-RPC 2.0
    rekRpc,         // the server answered with a JSON-RPC error
};

class TRemoteError final : public Exception {
public:
    TRemoteError(TRemoteErrorKind AKind, QString AMessage, int ACode = 0);

    TRemoteErrorKind kind() const { return FKind; }
    // The JSON-RPC error code for rekRpc, else 0.
    int code() const { return FCode; }

private:
    TRemoteErrorKind FKind;
    int FCode;
};

// A remote-method session with one server: connects on first use and calls
// methods one at a time. Not shared between threads.
class TRemoteClient final {
public:
    TRemoteClient(QString AHost, int APort,
                  std::chrono::milliseconds ATimeout = std::chrono::seconds(120),
                  std::size_t ACompressMoreThan = cDefaultCompressMoreThan);

    // Raises TRemoteError (rekUnreachable) when no address of the host answers.
    void connect();
    bool connected() const { return FSocket.valid(); }
    void close();

    // The method's result; raises TRemoteError. Params go in declaration order.
    QString call(const QString& AClassName, const QString& AMethod,
                 const QStringList& AParams = {});

private:
    std::string receiveMessage();
    [[noreturn]] void fail(TRemoteErrorKind AKind, const QString& AMessage, int ACode = 0);

    QString FHost;
    int FPort;
    std::chrono::milliseconds FTimeout;
    TFrameWriter FWriter;
    TFileDescriptor FSocket;
    TFrameReader FReader;
    long long FNextId = 1;
};
