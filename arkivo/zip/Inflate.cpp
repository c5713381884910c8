/*
 * Unpacks one ZIP entry at a time along one of three paths that `run` chooses. A deflated entry
 * whose sizes are both within the whole-entry bound is inflated in a single libdeflate call. A
 * larger one with a piece table goes to `inflatePieces`. Everything else, stored entries included,
 * streams through fixed buffers, inflated with zlib when deflated. `FInput` and `FOutput` are
 * reused from entry to entry and shrunk by `trim` after each one. Every path checks size and
 * CRC-32, but only the whole path checks before writing.
 */
#include "Inflate.h"

#include "PieceInflate.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <new>
#include <optional>

namespace {

// Size of both the read buffer and the output buffer on the streamed path; they are resized to it
// on every streamed entry.
constexpr std::size_t cChunk = 256 * 1024;
// Whole entries are handed on in pieces, so that progress moves while they are written.
constexpr std::size_t cWritePiece = 1u << 20;
// Buffers above this size are given back after their entry rather than kept.
constexpr std::size_t cKeepBuffer = 4u << 20;

// Owns a zlib stream opened with negative window bits, which means raw deflate with no zlib or
// gzip wrapper, as ZIP entries store it. Any failure of `inflateInit2` surfaces as
// `std::bad_alloc`.
class TZlibInflate final {
public:
    TZlibInflate() {
        if (inflateInit2(&FStream, -MAX_WBITS) != Z_OK) {
            throw std::bad_alloc();
        }
    }
    ~TZlibInflate() { inflateEnd(&FStream); }
    TZlibInflate(const TZlibInflate&) = delete;
    TZlibInflate& operator=(const TZlibInflate&) = delete;
    z_stream& stream() { return FStream; }

private:
    z_stream FStream{};
};

} // namespace

// Loops because `ARead` may return fewer bytes than asked. A 0 or negative result before `ALength`
// bytes arrive returns false, so a truncated archive fails here. With `ALength` 0 it returns true
// without calling `ARead`.
bool readFully(const TEntryInflater::TRead& ARead, unsigned char* AData, std::size_t ALength) {
    std::size_t done = 0;
    while (done < ALength) {
        const std::int64_t got = ARead(AData + done, ALength - done);
        if (got <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

void TEntryInflater::TFree::operator()(libdeflate_decompressor* ADecompressor) const {
    libdeflate_free_decompressor(ADecompressor);
}

// The decompressor is allocated once and reused by every whole-entry call of this inflater;
// allocation failure throws.
TEntryInflater::TEntryInflater(std::uint64_t AWholeEntry, unsigned AThreads)
    : FWholeEntry(AWholeEntry)
    , FThreads(AThreads)
    , FDecompressor(libdeflate_alloc_decompressor()) {
    if (!FDecompressor) {
        throw std::bad_alloc();
    }
}

bool TEntryInflater::run(const TEntryData& AEntry, const TRead& ARead, const TWrite& AWrite) {
    // Both sizes must be within the bound, so neither buffer exceeds it. With the default 16 MiB
    // bound, a 10 MiB entry deflated to 3 MiB goes whole. A 20 MiB one goes to pieces if it has a
    // table and streams otherwise. Stored entries never go whole.
    const bool whole =
        AEntry.FDeflated && AEntry.FSize <= FWholeEntry && AEntry.FCompressedSize <= FWholeEntry;
    bool ok = false;
    if (whole) {
        ok = this->whole(AEntry, ARead, AWrite);
    } else if (AEntry.FDeflated && AEntry.FPieces) {
        ok = inflatePieces(AEntry, FThreads, ARead, AWrite);
    } else {
        ok = streamed(AEntry, ARead, AWrite);
    }
    // Runs after failures too, so a large entry's buffers are released whatever the outcome.
    trim();
    return ok;
}

// The CRC is checked before anything is written: a damaged entry writes nothing.
bool TEntryInflater::whole(const TEntryData& AEntry, const TRead& ARead, const TWrite& AWrite) {
    const auto compressed = static_cast<std::size_t>(AEntry.FCompressedSize);
    const auto size = static_cast<std::size_t>(AEntry.FSize);
    // At least one byte, so `data()` has storage even for an empty entry, which reads nothing and
    // decodes into zero bytes.
    FInput.resize(std::max<std::size_t>(compressed, 1));
    FOutput.resize(std::max<std::size_t>(size, 1));
    if (!readFully(ARead, FInput.data(), compressed)) {
        return false;
    }
    // With no room for a count, libdeflate fails on any output but exactly ASize bytes.
    if (libdeflate_deflate_decompress(FDecompressor.get(), FInput.data(), compressed,
                                      FOutput.data(), size, nullptr) != LIBDEFLATE_SUCCESS) {
        return false;
    }
    if (libdeflate_crc32(0, FOutput.data(), size) != AEntry.FCrc) {
        return false;
    }
    // Writes in `cWritePiece` steps, e.g. 2.5 MiB goes out as 1, 1 and 0.5 MiB. A false from
    // `AWrite` stops at once.
    for (std::size_t done = 0; done < size;) {
        const std::size_t piece = std::min(cWritePiece, size - done);
        if (!AWrite(FOutput.data() + done, piece)) {
            return false;
        }
        done += piece;
    }
    return true;
}

bool TEntryInflater::streamed(const TEntryData& AEntry, const TRead& ARead, const TWrite& AWrite) {
    FInput.resize(cChunk);
    FOutput.resize(cChunk);
    unsigned char* const input = FInput.data();
    unsigned char* const output = FOutput.data();
    std::optional<TZlibInflate> inflater;
    if (AEntry.FDeflated) {
        inflater.emplace();
    }
    std::uint64_t written = 0;
    std::uint32_t crc = 0;
    // Stored entries start out finished because they have no stream end to wait for; their bytes
    // are passed on as read.
    bool finished = !AEntry.FDeflated;
    // The CRC and count are updated before writing, and the write is refused once the count passes
    // `FSize`, so an oversized entry is cut off. Zero-length output is counted but not passed to
    // `AWrite`.
    const auto deliver = [&](const unsigned char* AData, std::size_t ALength) {
        crc = libdeflate_crc32(crc, AData, ALength);
        written += ALength;
        return written <= AEntry.FSize && (ALength == 0 || AWrite(AData, ALength));
    };
    for (;;) {
        const std::int64_t got = ARead(input, cChunk);
        if (got < 0) {
            return false;
        }
        if (got == 0) {
            break;
        }
        if (!inflater) {
            if (!deliver(input, static_cast<std::size_t>(got))) {
                return false;
            }
            continue;
        }
        // Once the deflate stream has ended, further input is not inflated; the loop stops and the
        // rest is ignored.
        if (finished) {
            break;
        }
        z_stream& stream = inflater->stream();
        stream.next_in = input;
        stream.avail_in = static_cast<uInt>(got);
        // Repeats while input is left or the output buffer came back full, since zlib may hold
        // more output for the same input.
        do {
            stream.next_out = output;
            stream.avail_out = static_cast<uInt>(cChunk);
            const int rc = inflate(&stream, Z_NO_FLUSH);
            // `Z_BUF_ERROR` only means no progress without more input. The inner loop is left to
            // read the next chunk.
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
                return false;
            }
            if (!deliver(output, cChunk - stream.avail_out)) {
                return false;
            }
            finished = rc == Z_STREAM_END;
            if (rc == Z_BUF_ERROR) {
                break;
            }
        } while (!finished && (stream.avail_in > 0 || stream.avail_out == 0));
    }
    // Success needs the stream's end, exactly `FSize` bytes and a matching CRC; for stored entries
    // `finished` is already true.
    return finished && written == AEntry.FSize && crc == AEntry.FCrc;
}

// Swapping with an empty vector releases the capacity, which resizing down would keep. Buffers up
// to 4 MiB stay for the next entry.
void TEntryInflater::trim() {
    if (FInput.size() > cKeepBuffer) {
        std::vector<unsigned char>().swap(FInput);
    }
    if (FOutput.size() > cKeepBuffer) {
        std::vector<unsigned char>().swap(FOutput);
    }
}
