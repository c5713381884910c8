#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct libdeflate_compressor;
struct z_stream_s;

// One piece of a file's raw Deflate stream. The pieces of a file, joined in
// order, form one stream: every piece but the last ends on a byte boundary
// without the final-block bit.
struct TDeflateBlock final {
    std::vector<unsigned char> FData;
    std::size_t FInput = 0;  // index of the file in the input list
    std::uint64_t FRead = 0; // bytes of the file this piece covers
    std::uint32_t FCrc = 0;  // CRC-32 of those bytes
    bool FLast = false;      // the file's last piece
    bool FLarger = false;    // Deflate would make the file larger: FData is left empty
    bool FAlone = false;     // a piece deflated without the data before it
    QString FError;          // set when the file could not be read
};

// CRC-32 of ALength bytes, continuing ACrc.
std::uint32_t crc32Of(const unsigned char* AData, std::size_t ALength, std::uint32_t ACrc = 0);

// Deflates buffers in one libdeflate call each.
class TBufferDeflater final {
public:
    explicit TBufferDeflater(int ALevel);

    // A whole file: AInput deflated into AOutput (resized to fit), or false and
    // AOutput emptied when that would be larger than AInput, or when a file of at
    // least cSampleFrom bytes does not shrink at its start, middle and end.
    // AScratch is working room.
    bool deflate(const unsigned char* AInput, std::size_t ALength,
                 std::vector<unsigned char>& AOutput, std::vector<unsigned char>& AScratch);
    // One piece of a file's stream; every piece but the last ends so that the
    // next one can follow it (see makeJoinable). False if that fails.
    bool deflatePiece(const unsigned char* AInput, std::size_t ALength, bool ALast,
                      std::vector<unsigned char>& AOutput);

    static constexpr std::size_t cSampleFrom = 1024 * 1024;
    static constexpr std::size_t cSample = 64 * 1024;

private:
    bool incompressible(const unsigned char* AInput, std::size_t ALength,
                        std::vector<unsigned char>& AScratch);

    struct TFree {
        void operator()(libdeflate_compressor* ACompressor) const;
    };
    std::unique_ptr<libdeflate_compressor, TFree> FCompressor;
};

// Deflates a file piece by piece with zlib into one joinable stream: each
// piece is primed with the data before it and ends on a byte boundary. Kept
// for pieces that libdeflate's output cannot be made to join.
class TBlockDeflater final {
public:
    explicit TBlockDeflater(int ALevel);
    ~TBlockDeflater();
    TBlockDeflater(const TBlockDeflater&) = delete;
    TBlockDeflater& operator=(const TBlockDeflater&) = delete;

    void deflate(const unsigned char* ADictionary, std::size_t ADictionaryLength,
                 const unsigned char* AInput, std::size_t ALength, bool ALast,
                 std::vector<unsigned char>& AOutput);

private:
    std::unique_ptr<z_stream_s> FStream;
};
