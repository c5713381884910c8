#pragma once

#include "Exception.h"
#include "RemoteClass.h"
#include "RemoteSocket.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

// Server classes of the tests.

class TEchoService final {
public:
    QString Echo(const QString& AText) const { return AText; }
    QString Join(const QString& AFirst, QString ASecond) { return AFirst + u'|' + ASecond; }
    QString Fail() { throw Exception(QStringLiteral("falha de propósito")); }
};

// Counts the instances alive and created, and the calls each instance got.
struct TProbeState {
    std::atomic<int> FLive{0};
    std::atomic<int> FCreated{0};
};

class TSessionProbe final {
public:
    explicit TSessionProbe(std::shared_ptr<TProbeState> AState);
    ~TSessionProbe();
    TSessionProbe(const TSessionProbe&) = delete;
    TSessionProbe& operator=(const TSessionProbe&) = delete;

    QString Count() { return QString::number(++FCalls); }

private:
    std::shared_ptr<TProbeState> FState;
    int FCalls = 0;
};

// Meet(N) returns "met" once N sessions are inside it at the same time.
struct TGateState {
    std::mutex FLock;
    std::condition_variable FChanged;
    int FArrived = 0;
};

class TGateService final {
public:
    explicit TGateService(std::shared_ptr<TGateState> AState)
        : FState(std::move(AState)) {}
    QString Meet(const QString& AParties);
    QString Sleep(const QString& AMilliseconds);

private:
    std::shared_ptr<TGateState> FState;
};

struct TTestClasses {
    std::shared_ptr<TProbeState> FProbe = std::make_shared<TProbeState>();
    std::shared_ptr<TGateState> FGate = std::make_shared<TGateState>();

    TServerClassDef echo() const;
    TServerClassDef probe() const;
    TServerClassDef gate() const;
};

// A raw loopback connection that speaks frames byte by byte.
class TRawConnection final {
public:
    // ASource, an IPv4 loopback address, is the local end when given.
    explicit TRawConnection(int APort, const char* AHost = "127.0.0.1",
                            const char* ASource = nullptr);

    bool connected() const { return FSocket.valid(); }
    void send(std::string_view ABytes);
    void sendMessage(std::string_view AMessage, bool ACompressed = false);
    struct TFrame {
        unsigned char FFlags;
        std::string FMessage;
    };
    // The next frame (inflated), or nullopt when the server closed first.
    std::optional<TFrame> readFrame();
    std::string call(std::string_view ARequest) {
        return (sendMessage(ARequest), readFrame()->FMessage);
    }
    // True when the server closes the connection before anything else arrives.
    bool closedByServer();
    void close() { FSocket.reset(); }

private:
    bool readExactly(char* AData, std::size_t ASize);

    TFileDescriptor FSocket;
};

std::string request(int AId, const QString& AMethod,
                    const QString& AParamsJson = QStringLiteral("[]"));
// A zlib stream of ASize zeros, built in pieces so that they are never all held.
std::string zeroBomb(std::size_t ASize);
// Waits up to two seconds for ACondition.
bool eventually(const std::function<bool()>& ACondition);
// A loopback port that refuses connections: bound but never listening, and held
// while this lives so that no one else takes it.
class TDeadPort final {
public:
    TDeadPort();
    int port() const { return FPort; }

private:
    TFileDescriptor FSocket;
    int FPort = 0;
};
