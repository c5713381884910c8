/*
 * Compresses reply bytes in one zlib call and inflates request bodies that must come out to
 * exactly their declared size. Compression sizes its buffer by compressBound, then trims it to the
 * length compress2 reports. Inflation first checks the declared size against 1 and
 * cMaxInflatedBytes, then grows the output in steps as bytes come out. A final one-byte probe
 * tells an exact stream from one that runs on. TInflater calls inflateEnd on every way out, throws
 * included.
 */
#include "PyxZlib.h"

#include <zlib.h>

#include <algorithm>
#include <memory>

namespace {

// The first growth step; after it the buffer doubles, so large bodies take few inflate calls.
constexpr std::size_t cInflateStep = 64 * 1024;

QString zlibText(const z_stream& AStream, int ACode) {
    return QString::fromLatin1(AStream.msg ? AStream.msg : zError(ACode));
}

// FOpen is set only after inflateInit succeeds, so the destructor never ends a stream that was
// never opened.
struct TInflater {
    z_stream FStream{};
    bool FOpen = false;

    ~TInflater() {
        if (FOpen)
            inflateEnd(&FStream);
    }
};

} // namespace

std::string pyxZlibCompress(std::string_view ABytes, int ALevel) {
    // compressBound is the worst case for this input length, so compress2 cannot run out of room;
    // size then becomes the real length.
    uLongf size = compressBound(static_cast<uLong>(ABytes.size()));
    std::string out(size, '\0');
    const int rc = compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                             reinterpret_cast<const Bytef*>(ABytes.data()),
                             static_cast<uLong>(ABytes.size()), ALevel);
    if (rc != Z_OK)
        throw TPyxZlibError(QStringLiteral("Falha ao compactar a resposta: %1")
                                .arg(QString::fromLatin1(zError(rc))));
    out.resize(size);
    return out;
}

std::string pyxZlibInflate(std::string_view AData, long long ADeclared) {
    if (ADeclared < 1)
        throw TPyxZlibError(
            QStringLiteral("Tamanho descompactado declarado inválido: %1").arg(ADeclared));
    if (ADeclared > cMaxInflatedBytes)
        throw TPyxZlibError(
            QStringLiteral(
                "Tamanho descompactado declarado de %1 bytes excede o limite de %2 bytes")
                .arg(ADeclared)
                .arg(cMaxInflatedBytes));
    TInflater inflater;
    z_stream& stream = inflater.FStream;
    int rc = inflateInit(&stream);
    if (rc != Z_OK)
        throw TPyxZlibError(
            QStringLiteral("Dados compactados inválidos: %1").arg(zlibText(stream, rc)));
    inflater.FOpen = true;
    // zlib's next_in is not const, but inflate only reads through it.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(AData.data()));
    stream.avail_in = static_cast<uInt>(AData.size());

    // Grows with what actually comes out, never to the declared size up front.
    const auto declared = static_cast<std::size_t>(ADeclared);
    std::string out;
    while (out.size() < declared && rc != Z_STREAM_END) {
        const std::size_t done = out.size();
        // For example, with declared 100000 the first pass sizes out to 65536 and the second to
        // min(100000, 131072) = 100000.
        out.resize(std::min(declared, std::max(done * 2, done + cInflateStep)));
        stream.next_out = reinterpret_cast<Bytef*>(out.data() + done);
        stream.avail_out = static_cast<uInt>(out.size() - done);
        rc = inflate(&stream, Z_NO_FLUSH);
        // Drops the unfilled tail of this chunk, so out.size() counts only inflated bytes.
        out.resize(out.size() - stream.avail_out);
        // No progress is possible, or the input is used up with room still free: the size check
        // below then reports the shortfall.
        if (rc == Z_BUF_ERROR ||
            (rc == Z_OK && stream.avail_in == 0 && out.size() < declared && stream.avail_out != 0))
            break;
        if (rc != Z_OK && rc != Z_STREAM_END)
            throw TPyxZlibError(
                QStringLiteral("Dados compactados inválidos: %1").arg(zlibText(stream, rc)));
    }
    if (out.size() < declared)
        throw TPyxZlibError(
            QStringLiteral("Dados descompactados menores que o declarado: %1 de %2 bytes")
                .arg(out.size())
                .arg(declared));
    if (rc != Z_STREAM_END) {
        // One byte more than declared is all it takes to refuse the body.
        char extra = 0;
        stream.next_out = reinterpret_cast<Bytef*>(&extra);
        stream.avail_out = 1;
        // A stream that ends right at the declared size returns Z_STREAM_END here and leaves
        // avail_out at 1.
        rc = inflate(&stream, Z_NO_FLUSH);
        if (stream.avail_out == 0)
            throw TPyxZlibError(
                QStringLiteral("Dados descompactados maiores que o declarado de %1 bytes")
                    .arg(declared));
    }
    return out;
}
