#pragma once

#include <QString>

#include <chrono>
#include <string_view>

// Owns one socket or pipe descriptor.
class TSocket final {
public:
    TSocket() = default;
    explicit TSocket(int AFd)
        : FFd(AFd) {}
    ~TSocket() { reset(); }
    TSocket(TSocket&& AOther) noexcept
        : FFd(AOther.release()) {}
    TSocket& operator=(TSocket&& AOther) noexcept;
    TSocket(const TSocket&) = delete;
    TSocket& operator=(const TSocket&) = delete;

    int fd() const { return FFd; }
    bool valid() const { return FFd >= 0; }
    int release();
    void reset(int AFd = -1);

private:
    int FFd = -1;
};

// Writes all of ABytes; false when the peer is gone.
bool sendAll(int AFd, std::string_view ABytes);
// Waits for input up to ATimeout (negative: forever). True when input or hang-up is ready.
bool waitReadable(int AFd, std::chrono::milliseconds ATimeout);
// Ends our side and discards what the peer still sends for up to ALinger, so
// that a reply just written is not lost to a reset when the socket closes.
void finishSending(int AFd, std::chrono::milliseconds ALinger);
// The text of an errno value.
QString systemErrorText(int AErrno);
