#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// Every message travels as a frame: a 4-byte big-endian length L of what
// follows, one flags byte, then L - 1 bytes of payload (the message itself, or
// its zlib stream when the flags say so).

inline constexpr std::size_t cMaxMessage = 64 * 1024 * 1024;
// Room for zlib's worst-case growth of an incompressible message at the limit.
inline constexpr std::size_t cMaxPayload = cMaxMessage + 64 * 1024;
inline constexpr std::size_t cFrameHeaderSize = 5;
inline constexpr std::size_t cDefaultCompressMoreThan = 1024;

inline constexpr unsigned char cFlagPlain = 0;
inline constexpr unsigned char cFlagZlib = 1;

enum class TFrameError {
    feNone,
    feEmptyFrame,      // L = 0: not even a flags byte
    feUnknownFlags,    // flags other than 0 or 1
    feTooLong,         // L - 1 over the payload limit, or a plain message over the limit
    feBadZlib,         // the payload is not one complete zlib stream
    feInflatedTooLong, // the zlib stream inflates past the message limit
    feStalled,         // a begun frame stopped arriving (detected by the transport)
};

// The Portuguese text a broken-frame reply carries.
const char* frameErrorText(TFrameError AError);

struct z_stream_s;

// A zlib compressor kept for reuse: setting up zlib's state costs far more
// than compressing a message of a few kilobytes.
class TDeflater final {
public:
    TDeflater();
    ~TDeflater();
    TDeflater(const TDeflater&) = delete;
    TDeflater& operator=(const TDeflater&) = delete;

    // One complete zlib stream (RFC 1950) of AMessage.
    std::string deflate(std::string_view AMessage);

private:
    std::unique_ptr<z_stream_s> FStream;
};

// Frames the messages of one sender, zlib-compressing those longer than ACompressMoreThan.
class TFrameWriter final {
public:
    explicit TFrameWriter(std::size_t ACompressMoreThan = cDefaultCompressMoreThan)
        : FCompressMoreThan(ACompressMoreThan) {}
    std::string encode(std::string_view AMessage);

private:
    std::size_t FCompressMoreThan;
    TDeflater FDeflater;
};

// A frame holding AMessage, zlib-compressed when it is longer than ACompressMoreThan.
std::string encodeFrame(std::string_view AMessage,
                        std::size_t ACompressMoreThan = cDefaultCompressMoreThan);
// A frame with the given flags and payload as they are (also for malformed ones).
std::string rawFrame(unsigned char AFlags, std::string_view APayload);

std::string deflateMessage(std::string_view AMessage);
// The inflated message, or nullopt with AError set. Never holds more than
// AMaxMessage bytes of output plus one chunk.
std::optional<std::string> inflateMessage(std::string_view APayload, std::size_t AMaxMessage,
                                          TFrameError& AError);

// Cuts a byte stream into messages; never touches a socket. After the first
// broken frame it stops and keeps the error.
class TFrameReader final {
public:
    explicit TFrameReader(std::size_t AMaxMessage = cMaxMessage);

    void feed(std::string_view ABytes);
    // The next complete message in arrival order.
    std::optional<std::string> next();
    TFrameError error() const { return FError; }
    // Bytes of an unfinished frame are held.
    bool inFrame() const { return FBuffer.size() > FStart; }

private:
    void parse();

    std::size_t FMaxMessage;
    std::string FBuffer;
    std::size_t FStart = 0;
    std::deque<std::string> FReady;
    TFrameError FError = TFrameError::feNone;
};
