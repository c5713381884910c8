/*
 * Reads an entry's pieces in order into a small ring of slots and submits each to a pool of
 * threads. Each thread inflates its piece with its own libdeflate decompressor into the piece's
 * exact size. The calling thread then waits for pieces in order, folds them into a running CRC-32
 * and writes them. A slot is refilled only after its previous piece has been written, so memory is
 * bounded by the slot count times the piece size. The table is checked against the entry before
 * any buffer is sized from it.
 */
#include "PieceInflate.h"

#include <libdeflate.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace {

// Larger pieces than arkivo writes are refused rather than held in memory.
constexpr std::uint32_t cLargestPiece = 64u << 20;
// Upper limit on worker threads, whatever the caller asks for; at least one is always used.
constexpr unsigned cMaxThreads = 16;
// Slots are threads × 2 + 1, capped at the piece count: 4 threads and 100 pieces give 9 slots,
// while 3 pieces give 3.
constexpr std::size_t cPiecesPerThread = 2;
// An empty final block with fixed codes: it ends a piece that is not the last.
constexpr unsigned char cFinalBlock[] = {0x03, 0x00};

// Worst-case size of one piece: stored blocks, then the bytes that join it on.
std::uint64_t largestCompressed(std::uint64_t APieceSize) {
    // For a 1 MiB piece (1048576 bytes) the bound is 1048576 + 1048 + 64 = 1049688 bytes.
    return APieceSize + APieceSize / 1000 + 64;
}

// `FDone` and `FOk` are written by a worker and read by `wait`, both under the pool mutex.
struct TPiece {
    std::vector<unsigned char> FInput;
    std::vector<unsigned char> FOutput;
    bool FDone = false;
    bool FOk = false;
};

struct TFreeDecompressor {
    void operator()(libdeflate_decompressor* ADecompressor) const {
        libdeflate_free_decompressor(ADecompressor);
    }
};

// Threads that inflate the pieces handed to them, each into its known size.
class TPiecePool final {
public:
    TPiecePool(unsigned AThreads, std::size_t ASlots)
        : FSlots(ASlots) {
        for (unsigned i = 0; i < AThreads; ++i) {
            // `FThreads` is the last member declared, so the slots, mutex, queue and flag exist
            // before any thread runs `work`.
            FThreads.emplace_back([this] { work(); });
        }
    }
    // Workers return on `FStop` even with pieces still queued, so those are dropped. A piece being
    // inflated is finished first, because join waits for it. This is what happens when
    // `inflatePieces` returns early.
    ~TPiecePool() {
        {
            std::lock_guard lock(FMutex);
            FStop = true;
        }
        FQueued.notify_all();
        for (auto& thread : FThreads) {
            thread.join();
        }
    }
    TPiecePool(const TPiecePool&) = delete;
    TPiecePool& operator=(const TPiecePool&) = delete;

    // Piece i uses slot i modulo the slot count, so pieces that are that many apart share a slot.
    TPiece& slot(std::size_t APiece) { return FSlots[APiece % FSlots.size()]; }
    std::size_t slots() const { return FSlots.size(); }

    void submit(std::size_t APiece) {
        {
            std::lock_guard lock(FMutex);
            // `FDone` is cleared under the lock before queueing, so a wait on this piece cannot
            // see the result of the slot's previous piece.
            slot(APiece).FDone = false;
            FQueue.push_back(&slot(APiece));
        }
        FQueued.notify_one();
    }

    // Waits for piece APiece; true when it inflated to its size.
    bool wait(std::size_t APiece) {
        std::unique_lock lock(FMutex);
        FFinished.wait(lock, [&] { return slot(APiece).FDone; });
        return slot(APiece).FOk;
    }

private:
    void work() {
        const std::unique_ptr<libdeflate_decompressor, TFreeDecompressor> decompressor(
            libdeflate_alloc_decompressor());
        for (;;) {
            TPiece* piece = nullptr;
            {
                std::unique_lock lock(FMutex);
                // The stop flag is tested before the queue, so shutdown wins over waiting work.
                FQueued.wait(lock, [this] { return FStop || !FQueue.empty(); });
                if (FStop) {
                    return;
                }
                piece = FQueue.front();
                FQueue.pop_front();
            }
            // With no room for a count, libdeflate fails on any output but the exact size.
            const bool ok =
                decompressor &&
                libdeflate_deflate_decompress(decompressor.get(), piece->FInput.data(),
                                              piece->FInput.size(), piece->FOutput.data(),
                                              piece->FOutput.size(), nullptr) == LIBDEFLATE_SUCCESS;
            {
                // The result is published under the lock. `notify_all` is used because waiters
                // test the flag of one particular piece.
                std::lock_guard lock(FMutex);
                piece->FOk = ok;
                piece->FDone = true;
            }
            FFinished.notify_all();
        }
    }

    std::vector<TPiece> FSlots;
    std::mutex FMutex;
    std::condition_variable FQueued;
    std::condition_variable FFinished;
    std::deque<TPiece*> FQueue;
    bool FStop = false;
    std::vector<std::thread> FThreads;
};

// Rejects a table before any buffer is sized from it. The piece size must be at most 64 MiB, the
// table must fit the entry's sizes, and each compressed size must be nonzero and within
// `largestCompressed`.
bool plausible(const TEntryData& AEntry) {
    const TPieceTable& table = *AEntry.FPieces;
    if (table.FPieceSize > cLargestPiece ||
        !fitsEntry(table, AEntry.FCompressedSize, AEntry.FSize)) {
        return false;
    }
    const std::uint64_t largest = largestCompressed(table.FPieceSize);
    return std::all_of(table.FCompressed.begin(), table.FCompressed.end(),
                       [&](std::uint32_t ASize) { return ASize > 0 && ASize <= largest; });
}

} // namespace

bool inflatePieces(const TEntryData& AEntry, unsigned AThreads, const TEntryInflater::TRead& ARead,
                   const TEntryInflater::TWrite& AWrite) {
    if (!AEntry.FPieces || !plausible(AEntry)) {
        return false;
    }
    const TPieceTable& table = *AEntry.FPieces;
    const std::size_t count = table.FCompressed.size();
    const unsigned threads = std::clamp(AThreads, 1u, cMaxThreads);
    // The pool is local, so every return, early or not, stops and joins its threads.
    TPiecePool pool(threads, std::min<std::size_t>(count, threads * cPiecesPerThread + 1));
    std::uint32_t crc = 0;
    std::size_t written = 0;
    // Pieces come out in order; the oldest is written before its slot is reused.
    const auto writeNext = [&] {
        if (!pool.wait(written)) {
            return false;
        }
        const std::vector<unsigned char>& output = pool.slot(written).FOutput;
        crc = libdeflate_crc32(crc, output.data(), output.size());
        ++written;
        return AWrite(output.data(), output.size());
    };
    for (std::size_t i = 0; i < count; ++i) {
        // Before slot i modulo slots is refilled, its previous piece must be written; with 9
        // slots, piece 9 first writes piece 0.
        if (i >= written + pool.slots() && !writeNext()) {
            return false;
        }
        TPiece& piece = pool.slot(i);
        const std::size_t compressed = table.FCompressed[i];
        // Two bytes of room follow the compressed data for `cFinalBlock`, appended after every
        // piece including the last.
        piece.FInput.resize(compressed + sizeof cFinalBlock);
        if (!readFully(ARead, piece.FInput.data(), compressed)) {
            return false;
        }
        std::copy(std::begin(cFinalBlock), std::end(cFinalBlock),
                  piece.FInput.begin() + static_cast<std::ptrdiff_t>(compressed));
        // Every piece but the last has `FPieceSize` bytes. For a 2.5 MiB entry in 1 MiB pieces,
        // piece 2 starts at 2 MiB and gets 0.5 MiB. `fitsEntry` keeps the offset below `FSize`, so
        // the subtraction cannot wrap.
        const std::uint64_t offset = std::uint64_t{table.FPieceSize} * i;
        piece.FOutput.resize(static_cast<std::size_t>(
            std::min<std::uint64_t>(table.FPieceSize, AEntry.FSize - offset)));
        pool.submit(i);
    }
    while (written < count) {
        if (!writeNext()) {
            return false;
        }
    }
    // The total size already holds, since `fitsEntry` fixed the piece count and each piece decoded
    // to its exact size; only the CRC remains to check.
    return crc == AEntry.FCrc;
}
