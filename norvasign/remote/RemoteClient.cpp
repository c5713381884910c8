/*
 * Calls remote methods as JSON-RPC 2.0 requests over one TCP connection, which call() opens on
 * demand and then keeps for later calls. Each call sends one request encoded by FWriter, then
 * reads until FReader yields a whole message, and accepts only a reply with the same id and a
 * string result. Transport and protocol failures go through fail(), which drops the socket and the
 * partial frame state before throwing, so the next call reconnects from scratch; an error reply
 * with our id is thrown without closing.
 */
#include "RemoteClient.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using TJson = nlohmann::ordered_json;

namespace {

// A host that swallows connection attempts is reported after this, not after
// the system's much longer wait.
constexpr std::chrono::milliseconds cConnectTimeout{10000};

// connect() bounded by ATimeout; errno tells why on failure.
bool connectWithin(int AFd, const sockaddr* AAddress, socklen_t ASize,
                   std::chrono::milliseconds ATimeout) {
    // The original flags are kept so blocking mode returns once the connect ends; a connect that
    // completes at once skips the poll.
    const int flags = ::fcntl(AFd, F_GETFL);
    ::fcntl(AFd, F_SETFL, flags | O_NONBLOCK);
    int rc = ::connect(AFd, AAddress, ASize);
    // EINPROGRESS means the handshake goes on in the background; POLLOUT marks its end, whether it
    // succeeded or failed.
    if (rc != 0 && errno == EINPROGRESS) {
        pollfd entry{AFd, POLLOUT, 0};
        do {
            // Each retry after EINTR waits the full ATimeout anew.
            rc = ::poll(&entry, 1, static_cast<int>(ATimeout.count()));
        } while (rc < 0 && errno == EINTR);
        // Zero ready descriptors means the time ran out; poll does not set errno for that, so it
        // is set here.
        if (rc == 0) {
            errno = ETIMEDOUT;
            return false;
        }
        // SO_ERROR holds the connect outcome: zero means connected, anything else becomes errno
        // for the caller.
        int error = 0;
        socklen_t size = sizeof error;
        ::getsockopt(AFd, SOL_SOCKET, SO_ERROR, &error, &size);
        errno = error;
        rc = error == 0 ? 0 : -1;
    }
    ::fcntl(AFd, F_SETFL, flags);
    return rc == 0;
}

} // namespace

TRemoteError::TRemoteError(TRemoteErrorKind AKind, QString AMessage, int ACode)
    : Exception(std::move(AMessage))
    , FKind(AKind)
    , FCode(ACode) {}

TRemoteClient::TRemoteClient(QString AHost, int APort, std::chrono::milliseconds ATimeout,
                             std::size_t ACompressMoreThan)
    : FHost(std::move(AHost))
    , FPort(APort)
    , FTimeout(ATimeout)
    , FWriter(ACompressMoreThan) {}

void TRemoteClient::fail(TRemoteErrorKind AKind, const QString& AMessage, int ACode) {
    close();
    throw TRemoteError(AKind, AMessage, ACode);
}

void TRemoteClient::close() {
    FSocket.reset();
    FReader = TFrameReader();
}

void TRemoteClient::connect() {
    close();
    const QString where = QStringLiteral("%1:%2").arg(FHost).arg(FPort);
    // Ports outside 1 to 65535 are refused without a lookup.
    if (FPort <= 0 || FPort > 65535)
        fail(TRemoteErrorKind::rekUnreachable,
             QStringLiteral("Não foi possível conectar a %1: porta inválida.").arg(where));
    addrinfo hints{};
    // AF_UNSPEC returns IPv4 and IPv6 addresses alike, tried in the order the resolver gives them.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(FHost.toUtf8().constData(), QByteArray::number(FPort).constData(),
                                 &hints, &found);
    if (rc != 0)
        fail(TRemoteErrorKind::rekUnreachable,
             QStringLiteral("Não foi possível conectar a %1: %2")
                 .arg(where, QString::fromLocal8Bit(gai_strerror(rc))));
    int lastError = 0;
    // Each address gets a fresh socket; the first that connects ends the loop, and lastError keeps
    // the errno of the last failure for the message.
    for (addrinfo* entry = found; entry; entry = entry->ai_next) {
        TFileDescriptor socket(
            ::socket(entry->ai_family, entry->ai_socktype | SOCK_CLOEXEC, entry->ai_protocol));
        if (socket.valid() && connectWithin(socket.fd(), entry->ai_addr, entry->ai_addrlen,
                                            std::min(FTimeout, cConnectTimeout))) {
            const int one = 1;
            ::setsockopt(socket.fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            FSocket = std::move(socket);
            break;
        }
        lastError = errno;
    }
    ::freeaddrinfo(found);
    if (!FSocket.valid())
        fail(TRemoteErrorKind::rekUnreachable, QStringLiteral("Não foi possível conectar a %1: %2")
                                                   .arg(where, systemErrorText(lastError)));
}

std::string TRemoteClient::receiveMessage() {
    // Allocated once per message; each recv reads at most 64 KiB into it.
    std::string buffer(64 * 1024, '\0');
    for (;;) {
        // Bytes already buffered are tried first, so a message that arrived with the previous
        // chunk needs no further wait.
        if (auto message = FReader.next())
            return std::move(*message);
        // A framing error is final, since more data cannot repair it.
        if (FReader.error() != TFrameError::feNone)
            fail(TRemoteErrorKind::rekProtocol,
                 QStringLiteral("O servidor não respondeu no protocolo esperado (%1)")
                     .arg(QString::fromUtf8(frameErrorText(FReader.error()))));
        // FTimeout bounds each wait for data, not the whole message; 30000 ms is reported as 30 s.
        if (!waitReadable(FSocket.fd(), FTimeout))
            fail(
                TRemoteErrorKind::rekUnreachable,
                QStringLiteral("O servidor não respondeu em %1 s.").arg(FTimeout.count() / 1000.0));
        const ssize_t got = ::recv(FSocket.fd(), buffer.data(), buffer.size(), 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            fail(TRemoteErrorKind::rekUnreachable,
                 QStringLiteral("Conexão com o servidor perdida: %1").arg(systemErrorText(errno)));
        // Zero means the server shut the connection down before a whole message arrived.
        if (got == 0)
            fail(TRemoteErrorKind::rekUnreachable,
                 QStringLiteral("Conexão encerrada pelo servidor sem resposta."));
        FReader.feed(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    }
}

QString TRemoteClient::call(const QString& AClassName, const QString& AMethod,
                            const QStringList& AParams) {
    // The first call, or the first after a failure closed the socket, connects here and throws
    // when no address answers.
    if (!connected())
        connect();
    // Ids rise per client, so a late reply to an earlier request fails the id check below.
    const long long id = FNextId++;
    TJson request;
    request["jsonrpc"] = "2.0";
    request["id"] = id;
    request["method"] = (AClassName + u'.' + AMethod).toStdString();
    request["params"] = TJson::array();
    for (const QString& param : AParams)
        request["params"].push_back(param.toStdString());
    // Compact output; with the replace handler, invalid UTF-8 in a parameter becomes U+FFFD
    // instead of throwing.
    const std::string text = request.dump(-1, ' ', false, TJson::error_handler_t::replace);
    // Nothing has been sent yet, so this throws without closing the connection.
    if (text.size() > cMaxMessage)
        throw TRemoteError(TRemoteErrorKind::rekRpc,
                           QStringLiteral("Requisição acima do limite de 64 MiB."));
    if (!sendAll(FSocket.fd(), FWriter.encode(text)))
        fail(TRemoteErrorKind::rekUnreachable,
             QStringLiteral("Conexão com o servidor perdida: %1").arg(systemErrorText(errno)));

    const std::string message = receiveMessage();
    try {
        const TJson reply = TJson::parse(message);
        if (!reply.is_object() || reply.value("jsonrpc", "") != "2.0" || !reply.contains("id"))
            fail(TRemoteErrorKind::rekProtocol,
                 QStringLiteral("Resposta do servidor fora do protocolo JSON-RPC 2.0."));
        const bool ours = reply["id"] == id;
        const auto error = reply.find("error");
        if (error != reply.end()) {
            // value() throws type_error when code is present but is not a number; the catch below
            // then reports the reply as unreadable.
            const int code = error->value("code", 0);
            const QString text = QString::fromStdString(error->value("message", std::string()));
            // An error without our id ends the session on the server's side.
            if (!ours)
                fail(TRemoteErrorKind::rekRpc, text, code);
            // An error for our id leaves the connection open for the next call.
            throw TRemoteError(TRemoteErrorKind::rekRpc, text, code);
        }
        const auto result = reply.find("result");
        // A success reply must carry our id and a string result; anything else closes the
        // connection.
        if (!ours || result == reply.end() || !result->is_string())
            fail(TRemoteErrorKind::rekProtocol,
                 QStringLiteral("Resposta do servidor fora do protocolo JSON-RPC 2.0."));
        return QString::fromStdString(result->get<std::string>());
    } catch (const nlohmann::json::exception& error) {
        fail(TRemoteErrorKind::rekProtocol,
             QStringLiteral("Resposta ilegível do servidor: %1").arg(error.what()));
    }
}
