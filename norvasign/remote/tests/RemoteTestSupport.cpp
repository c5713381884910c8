/*
 * Test helpers for the remote-method server: service classes that record into shared state, class
 * definitions that register them by name, and a raw socket client that writes and reads frames
 * directly. TTestClasses owns the probe and gate states, and each factory lambda captures that
 * shared_ptr, so every instance the server creates reports into the same state the test inspects.
 * TRawConnection frames messages with rawFrame, deflated or plain. It reads a reply by first
 * reading the fixed header, then the payload length the header gives. Free helpers build JSON-RPC
 * request text, poll a condition against a deadline, produce a large deflate stream, and reserve a
 * port that refuses connections.
 */
#include "RemoteTestSupport.h"

#include "RemoteFrame.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <zlib.h>

#include <algorithm>
#include <thread>

// Both counters rise on construction and only FLive falls in the destructor, so FCreated minus
// FLive is the number of instances already destroyed.
TSessionProbe::TSessionProbe(std::shared_ptr<TProbeState> AState)
    : FState(std::move(AState)) {
    ++FState->FLive;
    ++FState->FCreated;
}

TSessionProbe::~TSessionProbe() {
    --FState->FLive;
}

// Counts this caller in, then wakes every waiter so each rechecks the predicate, then waits up to
// ten seconds for FArrived to reach the party count. FArrived is never lowered here: with AParties
// "2", once two calls have arrived, later calls also see the count met at once. A non-numeric
// AParties converts to 0, which any count meets.
QString TGateService::Meet(const QString& AParties) {
    std::unique_lock lock(FState->FLock);
    ++FState->FArrived;
    FState->FChanged.notify_all();
    // The predicate form returns the predicate's last result, so a timeout with too few arrivals
    // gives false and "alone".
    const bool met = FState->FChanged.wait_for(
        lock, std::chrono::seconds(10), [&] { return FState->FArrived >= AParties.toInt(); });
    return met ? QStringLiteral("met") : QStringLiteral("alone");
}

// Blocks the calling thread for the given time; a non-numeric argument converts to 0 and it
// returns at once.
QString TGateService::Sleep(const QString& AMilliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(AMilliseconds.toInt()));
    return QStringLiteral("awake");
}

// Registers TEchoService under "TEcho" with the parameter names of each method; unlike probe and
// gate, no factory is passed.
TServerClassDef TTestClasses::echo() const {
    return TServerClassDef::of<TEchoService>(QStringLiteral("TEcho"))
        .method(QStringLiteral("Echo"), {QStringLiteral("AText")}, &TEchoService::Echo)
        .method(QStringLiteral("Join"), {QStringLiteral("AFirst"), QStringLiteral("ASecond")},
                &TEchoService::Join)
        .method(QStringLiteral("Fail"), {}, &TEchoService::Fail);
}

// The lambda copies FProbe, so instances made after this TTestClasses is gone still update the
// same counters.
TServerClassDef TTestClasses::probe() const {
    return TServerClassDef::of<TSessionProbe>(
               QStringLiteral("TProbe"),
               [state = FProbe] { return std::make_unique<TSessionProbe>(state); })
        .method(QStringLiteral("Count"), {}, &TSessionProbe::Count);
}

TServerClassDef TTestClasses::gate() const {
    return TServerClassDef::of<TGateService>(
               QStringLiteral("TGate"),
               [state = FGate] { return std::make_unique<TGateService>(state); })
        .method(QStringLiteral("Meet"), {QStringLiteral("AParties")}, &TGateService::Meet)
        .method(QStringLiteral("Sleep"), {QStringLiteral("AMilliseconds")}, &TGateService::Sleep);
}

// A host containing ':' is treated as IPv6 and chooses the socket family; ASource is bound only on
// the IPv4 path. The socket is kept only when connect returns 0, so connected() reports false
// after a failed connect.
TRawConnection::TRawConnection(int APort, const char* AHost, const char* ASource) {
    const bool v6 = std::string_view(AHost).find(':') != std::string_view::npos;
    TFileDescriptor socket(::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    int rc = -1;
    if (v6) {
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(static_cast<uint16_t>(APort));
        ::inet_pton(AF_INET6, AHost, &address.sin6_addr);
        rc = ::connect(socket.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    } else {
        if (ASource != nullptr) {
            sockaddr_in source{};
            source.sin_family = AF_INET;
            ::inet_pton(AF_INET, ASource, &source.sin_addr);
            ::bind(socket.fd(), reinterpret_cast<sockaddr*>(&source), sizeof source);
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(APort));
        ::inet_pton(AF_INET, AHost, &address.sin_addr);
        rc = ::connect(socket.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    if (rc == 0)
        FSocket = std::move(socket);
    // Replies must never hang a test run.
    timeval timeout{10, 0};
    // With the ten-second receive timeout, recv returns -1 instead of blocking, which readExactly
    // and closedByServer both treat as failure.
    if (FSocket.valid())
        ::setsockopt(FSocket.fd(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
}

void TRawConnection::send(std::string_view ABytes) {
    sendAll(FSocket.fd(), ABytes);
}

// Compressed messages are deflated first and framed with cFlagZlib; plain ones go unchanged with
// cFlagPlain.
void TRawConnection::sendMessage(std::string_view AMessage, bool ACompressed) {
    send(ACompressed ? rawFrame(cFlagZlib, deflateMessage(AMessage))
                     : rawFrame(cFlagPlain, AMessage));
}

// Loops because recv may return fewer bytes than asked. Zero (peer closed) or an error, the
// receive timeout included, ends with false, and bytes already read are discarded.
bool TRawConnection::readExactly(char* AData, std::size_t ASize) {
    while (ASize > 0) {
        const ssize_t got = ::recv(FSocket.fd(), AData, ASize, 0);
        if (got <= 0)
            return false;
        AData += got;
        ASize -= static_cast<std::size_t>(got);
    }
    return true;
}

// The first four header bytes are a big-endian length that counts the flag byte too, hence a
// payload of length - 1; the fifth byte is the flag. For example, 00 00 00 06 gives a five-byte
// payload.
std::optional<TRawConnection::TFrame> TRawConnection::readFrame() {
    unsigned char head[cFrameHeaderSize];
    if (!readExactly(reinterpret_cast<char*>(head), sizeof head))
        return std::nullopt;
    const std::uint32_t length = (std::uint32_t{head[0]} << 24) | (std::uint32_t{head[1]} << 16) |
                                 (std::uint32_t{head[2]} << 8) | head[3];
    std::string payload(length - 1, '\0');
    if (!readExactly(payload.data(), payload.size()))
        return std::nullopt;
    if (head[4] == cFlagPlain)
        return TFrame{head[4], payload};
    // Any flag other than cFlagPlain is inflated with cMaxMessage as the limit, and a failed
    // inflate yields the text "<bad zlib>" rather than nullopt.
    TFrameError error = TFrameError::feNone;
    return TFrame{head[4], inflateMessage(payload, cMaxMessage, error).value_or("<bad zlib>")};
}

// Reads one byte and returns true only on an orderly close (recv returns 0); arriving data, an
// error or the timeout all give false.
bool TRawConnection::closedByServer() {
    char byte = 0;
    return ::recv(FSocket.fd(), &byte, 1, 0) == 0;
}

// AMethod and AParamsJson are inserted verbatim, so the params must already be JSON text. The
// two-argument arg fills %2 and %3 in one pass, so a '%' inside the method name is not taken for a
// later marker.
std::string request(int AId, const QString& AMethod, const QString& AParamsJson) {
    return QStringLiteral(R"({"jsonrpc":"2.0","id":%1,"method":"%2","params":%3})")
        .arg(AId)
        .arg(AMethod, AParamsJson)
        .toStdString();
}

// The condition is checked before the clock, so a true result wins even when the check itself ran
// past the deadline.
bool eventually(const std::function<bool()>& ACondition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!ACondition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::string zeroBomb(std::size_t ASize) {
    z_stream stream{};
    deflateInit(&stream, Z_BEST_COMPRESSION);
    const std::string zeros(1024 * 1024, '\0');
    std::string out;
    char chunk[64 * 1024];
    for (std::size_t done = 0; done < ASize; done += zeros.size()) {
        const std::size_t piece = std::min(zeros.size(), ASize - done);
        const bool last = done + piece >= ASize;
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
        stream.avail_in = static_cast<uInt>(piece);
        do {
            stream.next_out = reinterpret_cast<Bytef*>(chunk);
            stream.avail_out = sizeof chunk;
            deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
            out.append(chunk, sizeof chunk - stream.avail_out);
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    return out;
}

// A port on which nothing listens: bound, then closed again.
TDeadPort::TDeadPort()
    : FSocket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    // The zero port in address lets the kernel pick a free loopback port, and getsockname reads
    // back which one it was.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(FSocket.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    ::getsockname(FSocket.fd(), reinterpret_cast<sockaddr*>(&address), &size);
    FPort = ntohs(address.sin_port);
}
