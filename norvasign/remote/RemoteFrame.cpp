#include "RemoteFrame.h"

#include <zlib.h>

#include <array>
#include <cstdint>
#include <stdexcept>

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
    const auto length = static_cast<std::uint32_t>(APayload.size() + 1);
    std::string frame;
    frame.reserve(APayload.size() + cFrameHeaderSize);
    for (int shift = 24; shift >= 0; shift -= 8)
        frame.push_back(static_cast<char>((length >> shift) & 0xFF));
    frame.push_back(static_cast<char>(AFlags));
    frame.append(APayload);
    return frame;
}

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
    deflateReset(&stream);
    std::string out(deflateBound(&stream, static_cast<uLong>(AMessage.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(AMessage.data()));
    stream.avail_in = static_cast<uInt>(AMessage.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    if (::deflate(&stream, Z_FINISH) != Z_STREAM_END)
        throw std::runtime_error("zlib deflate failed");
    out.resize(out.size() - stream.avail_out);
    return out;
}

std::string TFrameWriter::encode(std::string_view AMessage) {
    if (AMessage.size() > FCompressMoreThan)
        return rawFrame(cFlagZlib, FDeflater.deflate(AMessage));
    return rawFrame(cFlagPlain, AMessage);
}

std::string encodeFrame(std::string_view AMessage, std::size_t ACompressMoreThan) {
    return TFrameWriter(ACompressMoreThan).encode(AMessage);
}

std::string deflateMessage(std::string_view AMessage) {
    return TDeflater().deflate(AMessage);
}

std::optional<std::string> inflateMessage(std::string_view APayload, std::size_t AMaxMessage,
                                          TFrameError& AError) {
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) {
        AError = TFrameError::feBadZlib;
        return std::nullopt;
    }
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(APayload.data()));
    stream.avail_in = static_cast<uInt>(APayload.size());
    std::string out;
    std::array<char, 64 * 1024> chunk{};
    int rc = Z_OK;
    while (rc == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(chunk.data());
        stream.avail_out = static_cast<uInt>(chunk.size());
        rc = inflate(&stream, Z_NO_FLUSH);
        const std::size_t produced = chunk.size() - stream.avail_out;
        if (out.size() + produced > AMaxMessage) {
            inflateEnd(&stream);
            AError = TFrameError::feInflatedTooLong;
            return std::nullopt;
        }
        out.append(chunk.data(), produced);
    }
    const bool complete = rc == Z_STREAM_END && stream.avail_in == 0;
    inflateEnd(&stream);
    if (!complete) {
        AError = TFrameError::feBadZlib;
        return std::nullopt;
    }
    return out;
}

TFrameReader::TFrameReader(std::size_t AMaxMessage)
    : FMaxMessage(AMaxMessage) {}

void TFrameReader::feed(std::string_view ABytes) {
    if (FError != TFrameError::feNone)
        return;
    FBuffer.append(ABytes);
    parse();
}

std::optional<std::string> TFrameReader::next() {
    if (FReady.empty())
        return std::nullopt;
    std::string message = std::move(FReady.front());
    FReady.pop_front();
    return message;
}

void TFrameReader::parse() {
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
        const std::size_t payloadSize = length - 1;
        if (FBuffer.size() - FStart - cFrameHeaderSize < payloadSize)
            break;
        const std::string_view payload(FBuffer.data() + FStart + cFrameHeaderSize, payloadSize);
        if (flags == cFlagPlain) {
            FReady.emplace_back(payload);
        } else {
            auto message = inflateMessage(payload, FMaxMessage, FError);
            if (!message)
                break;
            FReady.push_back(std::move(*message));
        }
        FStart += cFrameHeaderSize + payloadSize;
    }
    if (FError != TFrameError::feNone) {
        FBuffer.clear();
        FStart = 0;
        return;
    }
    // Drop consumed bytes once they make up most of the buffer.
    if (FStart > 0 && FStart * 2 >= FBuffer.size()) {
        FBuffer.erase(0, FStart);
        FStart = 0;
    }
}
