/*
 * Compresses file data into raw Deflate, either a whole file in one libdeflate call or a large
 * file piece by piece. Pieces from libdeflate are made joinable by makeJoinable. When that fails,
 * the caller falls back to TBlockDeflater, which uses zlib, primes each piece with the bytes
 * before it and ends it with a sync flush. A compressor that cannot start throws Exception.
 */
#include "Deflate.h"

#include "DeflateJoin.h"
#include "Exception.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>

namespace {

QString zlibText(int ACode) {
    return QString::fromLatin1(zError(ACode));
}

Exception cannotStart(const QString& AReason) {
    return Exception(QStringLiteral("Não foi possível iniciar a compactação: %1").arg(AReason));
}

// Room beyond the input so that tiny inputs, which libdeflate cannot squeeze
// into their own size, are still measured rather than refused.
constexpr std::size_t cSlack = 64;

} // namespace

std::uint32_t crc32Of(const unsigned char* AData, std::size_t ALength, std::uint32_t ACrc) {
    return libdeflate_crc32(ACrc, AData, ALength);
}

void TBufferDeflater::TFree::operator()(libdeflate_compressor* ACompressor) const {
    libdeflate_free_compressor(ACompressor);
}

TBufferDeflater::TBufferDeflater(int ALevel)
    : FCompressor(libdeflate_alloc_compressor(ALevel)) {
    // Null means an invalid level or no memory; throwing here spares every method a null check.
    if (!FCompressor) {
        throw cannotStart(QStringLiteral("nível %1 inválido ou memória insuficiente").arg(ALevel));
    }
}

// Whether three samples of the buffer (start, middle, end) all fail to shrink:
// random or already compressed data, which would be stored after a full pass.
bool TBufferDeflater::incompressible(const unsigned char* AInput, std::size_t ALength,
                                     std::vector<unsigned char>& AScratch) {
    if (ALength < cSampleFrom) {
        return false;
    }
    AScratch.resize(cSample);
    // ALength >= cSampleFrom keeps all three offsets valid. The output room is exactly cSample, so
    // a sample that cannot fit returns 0 and counts as not shrinking.
    for (const std::size_t at : {std::size_t{0}, (ALength - cSample) / 2, ALength - cSample}) {
        const std::size_t size = libdeflate_deflate_compress(FCompressor.get(), AInput + at,
                                                             cSample, AScratch.data(), cSample);
        // Shrinking means losing over 2%: a 65536-byte sample must come out below 64226 bytes.
        if (size != 0 && size < cSample - cSample / 50) {
            return false;
        }
    }
    return true;
}

bool TBufferDeflater::deflate(const unsigned char* AInput, std::size_t ALength,
                              std::vector<unsigned char>& AOutput,
                              std::vector<unsigned char>& AScratch) {
    if (incompressible(AInput, ALength, AScratch)) {
        AOutput.clear();
        return false;
    }
    AScratch.resize(ALength + cSlack);
    const std::size_t size = libdeflate_deflate_compress(FCompressor.get(), AInput, ALength,
                                                         AScratch.data(), AScratch.size());
    // Size 0 means the output did not fit in ALength + cSlack; an output the same size as the
    // input is still kept.
    if (size == 0 || size > ALength) {
        AOutput.clear();
        return false;
    }
    AOutput.assign(AScratch.begin(), AScratch.begin() + static_cast<std::ptrdiff_t>(size));
    return true;
}

bool TBufferDeflater::deflatePiece(const unsigned char* AInput, std::size_t ALength, bool ALast,
                                   std::vector<unsigned char>& AOutput) {
    AOutput.resize(libdeflate_deflate_compress_bound(FCompressor.get(), ALength) + cSlack);
    const std::size_t size = libdeflate_deflate_compress(FCompressor.get(), AInput, ALength,
                                                         AOutput.data(), AOutput.size());
    AOutput.resize(size);
    // The last piece keeps its final-block bit; for the others, a failed makeJoinable returns
    // false.
    const bool joinable = size != 0 && (ALast || makeJoinable(AOutput));
    // Pieces may wait in memory behind the writer: keep only what they use.
    AOutput.shrink_to_fit();
    return joinable;
}

TBlockDeflater::TBlockDeflater(int ALevel)
    : FStream(std::make_unique<z_stream>()) {
    const int rc =
        deflateInit2(FStream.get(), ALevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    if (rc != Z_OK) {
        // The destructor then skips deflateEnd.
        FStream.reset();
        throw cannotStart(zlibText(rc));
    }
}

TBlockDeflater::~TBlockDeflater() {
    if (FStream) {
        deflateEnd(FStream.get());
    }
}

void TBlockDeflater::deflate(const unsigned char* ADictionary, std::size_t ADictionaryLength,
                             const unsigned char* AInput, std::size_t ALength, bool ALast,
                             std::vector<unsigned char>& AOutput) {
    z_stream& stream = *FStream;
    // Each piece starts from a fresh state; the dictionary fills the window so that matches can
    // reach into the data before the piece.
    deflateReset(&stream);
    if (ADictionaryLength > 0) {
        deflateSetDictionary(&stream, ADictionary, static_cast<uInt>(ADictionaryLength));
    }
    AOutput.resize(deflateBound(&stream, static_cast<uLong>(ALength)) + 64);
    stream.next_in = const_cast<unsigned char*>(AInput);
    stream.avail_in = static_cast<uInt>(ALength);
    std::size_t produced = 0;
    // A sync flush ends the piece on a byte boundary without the final-block bit; only the last
    // piece finishes the stream.
    const int flush = ALast ? Z_FINISH : Z_SYNC_FLUSH;
    for (;;) {
        stream.next_out = AOutput.data() + produced;
        stream.avail_out = static_cast<uInt>(AOutput.size() - produced);
        const int rc = ::deflate(&stream, flush);
        if (rc == Z_STREAM_ERROR) {
            throw Exception(
                QStringLiteral("Não foi possível compactar os dados: %1").arg(zlibText(rc)));
        }
        produced = AOutput.size() - stream.avail_out;
        // Under a sync flush, room left over means all output is written. A full buffer may hide
        // more, so the buffer doubles and the loop goes on from produced.
        if (rc == Z_STREAM_END || (flush == Z_SYNC_FLUSH && stream.avail_out != 0)) {
            break;
        }
        AOutput.resize(AOutput.size() * 2);
    }
    AOutput.resize(produced);
}
