/*
 * Turns messages into length-prefixed frames and cuts a received byte stream back into messages,
 * compressing large messages with zlib on the way out and inflating them on the way in.
 * TFrameWriter hands each message to rawFrame, going through a reused TDeflater when the message
 * is longer than its threshold. TFrameReader::feed appends bytes, and parse walks the complete
 * headers from FStart, queuing finished or refused messages in FReady for take or next. With a
 * TByteBudget, each frame's payload and then its inflated text are charged through a TBudgetShare,
 * which gives the bytes back when the message is destroyed. A frame the budget refuses is skipped
 * byte by byte across later feeds, and after the first broken frame the reader keeps the error and
 * ignores further input.
 */
#include "RemoteFrame.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>
#include <utility>

// Every enumerator has its own text; the fallback after the switch covers values cast into the
// enum from outside its list.
const char* frameErrorText(TFrameError AError) {
    switch (AError) {
    case TFrameError::feNone:
        return "Quadro sem erro.";
    case TFrameError::feEmptyFrame:
        return "Quadro inválido: comprimento zero.";
    case TFrameError::feUnknownFlags:
        return "Quadro inválido: indicadores desconhecidos.";
    case TFrameError::feTooLong:
        return "Quadro inválido: mensagem acima do limite de 64 MiB.";
    case TFrameError::feBadZlib:
        return "Quadro inválido: dados zlib corrompidos.";
    case TFrameError::feInflatedTooLong:
        return "Quadro inválido: mensagem descompactada acima do limite de 64 MiB.";
    case TFrameError::feStalled:
        return "Quadro inválido: o quadro parou de chegar.";
    }
    return "Quadro inválido.";
}

std::string rawFrame(unsigned char AFlags, std::string_view APayload) {
    // L counts the flags byte too: a 3-byte payload gives length 4, written below as 00 00 00 04
    // before the flags byte.
    const auto length = static_cast<std::uint32_t>(APayload.size() + 1);
    std::string frame;
    frame.reserve(APayload.size() + cFrameHeaderSize);
    // Most significant byte first (big-endian), shifting by 24, 16, 8 and then 0.
    for (int shift = 24; shift >= 0; shift -= 8)
        frame.push_back(static_cast<char>((length >> shift) & 0xFF));
    frame.push_back(static_cast<char>(AFlags));
    frame.append(APayload);
    return frame;
}

// make_unique value-initializes the z_stream, leaving zalloc, zfree and opaque null so that
// deflateInit uses zlib's default allocator.
TDeflater::TDeflater()
    : FStream(std::make_unique<z_stream_s>()) {
    if (deflateInit(FStream.get(), Z_DEFAULT_COMPRESSION) != Z_OK)
        throw std::runtime_error("zlib deflateInit failed");
}

TDeflater::~TDeflater() {
    deflateEnd(FStream.get());
}

std::string TDeflater::deflate(std::string_view AMessage) {
    z_stream& stream = *FStream;
    // Resetting drops the previous message's state, so each call yields a standalone zlib stream
    // while reusing the already allocated tables.
    deflateReset(&stream);
    // Sizing the output to deflateBound lets one Z_FINISH call complete the stream; anything other
    // than Z_STREAM_END throws instead of looping for more room.
    std::string out(deflateBound(&stream, static_cast<uLong>(AMessage.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(AMessage.data()));
    stream.avail_in = static_cast<uInt>(AMessage.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    if (::deflate(&stream, Z_FINISH) != Z_STREAM_END)
        throw std::runtime_error("zlib deflate failed");
    // Trims to the bytes actually written: the capacity minus what zlib left unused.
    out.resize(out.size() - stream.avail_out);
    return out;
}

std::string TFrameWriter::encode(std::string_view AMessage) {
    // Strictly longer: with the default threshold, a 1024-byte message stays plain and a 1025-byte
    // one is compressed.
    if (AMessage.size() > FCompressMoreThan)
        return rawFrame(cFlagZlib, FDeflater.deflate(AMessage));
    return rawFrame(cFlagPlain, AMessage);
}

std::string encodeFrame(std::string_view AMessage, std::size_t ACompressMoreThan) {
    // Builds a throwaway writer, so each call pays for zlib setup; a kept TFrameWriter avoids
    // that.
    return TFrameWriter(ACompressMoreThan).encode(AMessage);
}

std::string deflateMessage(std::string_view AMessage) {
    return TDeflater().deflate(AMessage);
}

bool TByteBudget::take(std::size_t ABytes) noexcept {
    std::size_t used = FUsed.load();
    // On a lost race, compare_exchange_weak reloads used, and the limit is checked again against
    // the fresh value.
    do {
        // Compares against the room left rather than computing used + ABytes, which could
        // overflow: with a limit of 100 and 90 used, taking 20 fails because 20 > 10.
        if (ABytes > FLimit - used)
            return false;
    } while (!FUsed.compare_exchange_weak(used, used + ABytes));
    return true;
}

// The source keeps its budget pointer but a size of 0, so only this share returns the bytes when
// destroyed.
TBudgetShare::TBudgetShare(TBudgetShare&& AOther) noexcept
    : FBudget(AOther.FBudget)
    , FSize(std::exchange(AOther.FSize, 0)) {}

TBudgetShare& TBudgetShare::operator=(TBudgetShare&& AOther) noexcept {
    if (this != &AOther) {
        // Returns what this share held to its old budget before taking over the other's.
        resize(0);
        FBudget = AOther.FBudget;
        FSize = std::exchange(AOther.FSize, 0);
    }
    return *this;
}

// Grows by taking only the difference and shrinks by giving it back: 100 to 150 takes 50, and 150
// to 40 gives 110. A refused growth leaves FSize unchanged.
bool TBudgetShare::resize(std::size_t ABytes) noexcept {
    if (FBudget != nullptr) {
        if (ABytes > FSize && !FBudget->take(ABytes - FSize))
            return false;
        if (ABytes < FSize)
            FBudget->give(FSize - ABytes);
    }
    FSize = ABytes;
    return true;
}

namespace {

// Inflates APayload into AOut, or only counts the bytes when AOut is null.
std::optional<std::size_t> inflateInto(std::string_view APayload, std::size_t AMaxMessage,
                                       TFrameError& AError, std::string* AOut) {
    // Zero-initialized, so inflateInit sees null allocator fields and the default allocator is
    // used.
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) {
        AError = TFrameError::feBadZlib;
        return std::nullopt;
    }
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(APayload.data()));
    stream.avail_in = static_cast<uInt>(APayload.size());
    std::size_t total = 0;
    std::array<char, 64 * 1024> chunk{};
    int rc = Z_OK;
    // Each pass fills at most one 64 KiB chunk; Z_STREAM_END or any error code ends the loop,
    // including the code for no possible progress.
    while (rc == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(chunk.data());
        stream.avail_out = static_cast<uInt>(chunk.size());
        rc = inflate(&stream, Z_NO_FLUSH);
        const std::size_t produced = chunk.size() - stream.avail_out;
        // Checked before appending, so the output never grows past AMaxMessage, not even by part
        // of a chunk.
        if (total + produced > AMaxMessage) {
            inflateEnd(&stream);
            AError = TFrameError::feInflatedTooLong;
            return std::nullopt;
        }
        if (AOut != nullptr)
            AOut->append(chunk.data(), produced);
        total += produced;
    }
    // Only a stream that reached its end and used every input byte counts; trailing bytes after
    // the stream and a truncated stream both give feBadZlib.
    const bool complete = rc == Z_STREAM_END && stream.avail_in == 0;
    inflateEnd(&stream);
    if (!complete) {
        AError = TFrameError::feBadZlib;
        return std::nullopt;
    }
    return total;
}

} // namespace

std::optional<std::string> inflateMessage(std::string_view APayload, std::size_t AMaxMessage,
                                          TFrameError& AError,
                                          const std::function<bool(std::size_t)>& AAllow) {
    std::string out;
    // Without a gate, the message is inflated once, straight into out.
    if (!AAllow)
        return inflateInto(APayload, AMaxMessage, AError, &out) ? std::optional(std::move(out))
                                                                : std::nullopt;
    // Counting first lets the whole size be granted at once, so that concurrent
    // messages never each hold part of the budget and all fail, and the message is
    // allocated once at its size.
    const auto size = inflateInto(APayload, AMaxMessage, AError, nullptr);
    if (!size || !AAllow(*size))
        return std::nullopt;
    out.reserve(*size);
    // The second pass inflates the same payload again, this time into the string reserved at the
    // counted size.
    if (!inflateInto(APayload, AMaxMessage, AError, &out))
        return std::nullopt;
    return out;
}

TFrameReader::TFrameReader(std::size_t AMaxMessage, TByteBudget* ABudget)
    : FMaxMessage(AMaxMessage)
    , FBudget(ABudget) {}

void TFrameReader::feed(std::string_view ABytes) {
    // A reader in error stays inert: later bytes are dropped and parse is not run.
    if (FError != TFrameError::feNone)
        return;
    // Bytes of a refused frame are never held.
    const std::size_t skipped = std::min(FSkip, ABytes.size());
    // Example: with 10 bytes still to skip and 4 arriving, all 4 are dropped and 6 remain; once
    // FSkip reaches 0, the remaining bytes are buffered as the next frame.
    FSkip -= skipped;
    FBuffer.append(ABytes.substr(skipped));
    parse();
}

std::optional<TFrameMessage> TFrameReader::take() {
    if (FReady.empty())
        return std::nullopt;
    TFrameMessage message = std::move(FReady.front());
    FReady.pop_front();
    return message;
}

std::optional<std::string> TFrameReader::next() {
    auto message = take();
    if (!message)
        return std::nullopt;
    return std::move(message->FText);
}

bool TFrameReader::admitted(std::size_t APayloadSize) {
    // A frame admitted on an earlier feed, while its payload was still arriving, keeps its share
    // and is not charged twice.
    if (FPending)
        return true;
    TBudgetShare share(FBudget);
    if (!share.resize(APayloadSize))
        return false;
    FPending = std::move(share);
    // One allocation for the whole frame rather than doubling up to twice its size.
    FBuffer.reserve(FStart + cFrameHeaderSize + APayloadSize);
    return true;
}

void TFrameReader::release() {
    FBuffer.clear();
    // A large frame's room goes back; a small buffer is kept for the next ones.
    if (FBuffer.capacity() > 1024 * 1024)
        FBuffer.shrink_to_fit();
    FStart = 0;
}

void TFrameReader::parse() {
    // The zlib payload limit keeps the same headroom over the message limit that cMaxPayload has
    // over cMaxMessage, so a smaller AMaxMessage still leaves room for zlib's growth.
    const std::size_t maxPayload = FMaxMessage + (cMaxPayload - cMaxMessage);
    while (FBuffer.size() - FStart >= cFrameHeaderSize) {
        const auto* head = reinterpret_cast<const unsigned char*>(FBuffer.data() + FStart);
        const std::uint32_t length = (std::uint32_t{head[0]} << 24) |
                                     (std::uint32_t{head[1]} << 16) |
                                     (std::uint32_t{head[2]} << 8) | std::uint32_t{head[3]};
        const unsigned char flags = head[4];
        // Judge the header before waiting for a payload that may never be acceptable.
        if (length == 0)
            FError = TFrameError::feEmptyFrame;
        else if (flags != cFlagPlain && flags != cFlagZlib)
            FError = TFrameError::feUnknownFlags;
        else if (length - 1 > (flags == cFlagPlain ? FMaxMessage : maxPayload))
            FError = TFrameError::feTooLong;
        if (FError != TFrameError::feNone)
            break;
        // The checks above guarantee length is at least 1 here, so this cannot wrap.
        const std::size_t payloadSize = length - 1;
        const std::size_t available = FBuffer.size() - FStart - cFrameHeaderSize;
        // A refused frame becomes an empty refused entry; its already buffered bytes are stepped
        // over, and FSkip makes feed drop the rest as it arrives, so the loop can go on to any
        // frame behind it.
        if (!admitted(payloadSize)) {
            FReady.push_back({{}, {}, true});
            const std::size_t skipped = std::min(available, payloadSize);
            FSkip = payloadSize - skipped;
            FStart += cFrameHeaderSize + skipped;
            continue;
        }
        // Waits for more bytes; FPending keeps the admitted share so that the next parse does not
        // ask the budget again.
        if (available < payloadSize)
            break;
        // The share leaves FPending so that the next frame is charged on its own; this share
        // travels with the message into FReady.
        TBudgetShare share = std::move(*FPending);
        FPending.reset();
        const std::string_view payload(FBuffer.data() + FStart + cFrameHeaderSize, payloadSize);
        if (flags == cFlagPlain) {
            if (FStart == 0 && available == payloadSize) {
                // The buffer holds this frame alone: it becomes the message.
                FBuffer.erase(0, cFrameHeaderSize);
                FReady.push_back({std::move(FBuffer), std::move(share), false});
                FBuffer = std::string();
                // Nothing else is buffered, and FStart is already 0 for the fresh empty buffer.
                return;
            }
            FReady.push_back({std::string(payload), std::move(share), false});
        } else {
            // While inflating, the share must cover both the compressed payload still in the
            // buffer and the inflated message: a 10 KB payload inflating to 200 KB asks for 210
            // KB.
            auto message = inflateMessage(payload, FMaxMessage, FError, [&](std::size_t ASize) {
                return share.resize(payloadSize + ASize);
            });
            if (message) {
                // Once the message is inflated, the share shrinks to the message alone, giving
                // back the payload's bytes.
                share.resize(message->size());
                FReady.push_back({std::move(*message), std::move(share), false});
            } else if (FError == TFrameError::feNone) {
                FReady.push_back({{}, {}, true});
            } else {
                // A zlib error stops parsing; the code after the loop then drops the buffer.
                break;
            }
        }
        FStart += cFrameHeaderSize + payloadSize;
    }
    if (FError != TFrameError::feNone) {
        // On error, any half-admitted share and the whole buffer are dropped, since no later frame
        // will be read.
        FPending.reset();
        release();
        return;
    }
    // Everything has been consumed, so the buffer is reset instead of keeping a used prefix.
    if (FStart == FBuffer.size()) {
        release();
        return;
    }
    // Drop consumed bytes once they make up most of the buffer.
    if (FStart > 0 && FStart * 2 >= FBuffer.size()) {
        // Example: 100 buffered bytes with FStart at 60 are cut to the last 40; with FStart at 40
        // the erase waits, so bytes are not moved on every frame.
        FBuffer.erase(0, FStart);
        FStart = 0;
    }
}
