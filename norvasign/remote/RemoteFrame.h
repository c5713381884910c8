#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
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
// Bytes of messages a server holds in flight at once, over all its sessions.
inline constexpr std::size_t cDefaultInFlightBudget = 256 * 1024 * 1024;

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

// An allowance of bytes shared by threads: what is taken must fit under the limit.
class TByteBudget final {
public:
    explicit TByteBudget(std::size_t ALimit = cDefaultInFlightBudget)
        : FLimit(ALimit) {}
    TByteBudget(const TByteBudget&) = delete;
    TByteBudget& operator=(const TByteBudget&) = delete;

    // False, taking nothing, when ABytes more would pass the limit.
    bool take(std::size_t ABytes) noexcept;
    void give(std::size_t ABytes) noexcept { FUsed -= ABytes; }
    std::size_t used() const noexcept { return FUsed.load(); }

private:
    const std::size_t FLimit;
    std::atomic<std::size_t> FUsed{0};
};

// Bytes held from a budget, given back on destruction. Without a budget every
// size is granted.
class TBudgetShare final {
public:
    TBudgetShare() = default;
    explicit TBudgetShare(TByteBudget* ABudget)
        : FBudget(ABudget) {}
    ~TBudgetShare() { resize(0); }
    TBudgetShare(TBudgetShare&& AOther) noexcept;
    TBudgetShare& operator=(TBudgetShare&& AOther) noexcept;

    // Holds ABytes in all; false, holding what it held, when the budget refuses.
    bool resize(std::size_t ABytes) noexcept;
    std::size_t size() const noexcept { return FSize; }

private:
    TByteBudget* FBudget = nullptr;
    std::size_t FSize = 0;
};

// A received message with the bytes it holds of the budget; a refused one has no text.
struct TFrameMessage {
    std::string FText;
    TBudgetShare FShare;
    bool FRefused = false;
};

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
// AMaxMessage bytes of output plus one chunk. AAllow, when given, is asked for the
// message's size before it is held; its refusal gives nullopt with AError untouched.
std::optional<std::string> inflateMessage(std::string_view APayload, std::size_t AMaxMessage,
                                          TFrameError& AError,
                                          const std::function<bool(std::size_t)>& AAllow = {});

// Cuts a byte stream into messages; never touches a socket. After the first
// broken frame it stops and keeps the error.
class TFrameReader final {
public:
    // With ABudget, a frame is held only when its payload, and then its inflated
    // message, fit in the budget; one that does not is skipped and reported refused.
    explicit TFrameReader(std::size_t AMaxMessage = cMaxMessage, TByteBudget* ABudget = nullptr);

    void feed(std::string_view ABytes);
    // The next complete or refused message in arrival order.
    std::optional<TFrameMessage> take();
    // The next complete message's text, for readers without a budget.
    std::optional<std::string> next();
    TFrameError error() const { return FError; }
    // Bytes of an unfinished frame are held.
    bool inFrame() const { return FBuffer.size() > FStart || FSkip > 0; }

private:
    void parse();

    // Whether the frame at FStart may be held; asks the budget once per frame.
    bool admitted(std::size_t APayloadSize);
    void release();

    std::size_t FMaxMessage;
    TByteBudget* FBudget;
    std::string FBuffer;
    std::size_t FStart = 0;
    // The budget share of the frame at FStart, once admitted.
    std::optional<TBudgetShare> FPending;
    // Bytes of a refused frame still to be skipped.
    std::size_t FSkip = 0;
    std::deque<TFrameMessage> FReady;
    TFrameError FError = TFrameError::feNone;
};
