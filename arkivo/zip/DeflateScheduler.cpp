/*
 * Compresses a list of files on worker threads and hands the results back in input order. The
 * constructor splits each input into plans: one for a file up to FLargeFile bytes, fixed-size
 * blocks for a larger one. Workers claim plans under FMutex, compress them with their own TWorker
 * and publish them into FDone, and next() waits for the plan at FNextOut. Whole files are charged
 * against FMemory, blocks stay within FWindow plans of the reader, and the first worker error is
 * rethrown by next().
 */
#include "DeflateScheduler.h"

#include "FileDescriptor.h"
#include "SystemError.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

constexpr std::size_t cDictionary = 32 * 1024;
// Buffers above this size are given back after their file rather than kept.
constexpr std::size_t cKeepBuffer = 4u << 20;
constexpr unsigned cMaxThreads = 16;

// Reads up to ALength bytes at AOffset; fewer only at the end of the file.
// Returns the count, or minus the errno.
std::int64_t readAt(int AFd, unsigned char* ABuffer, std::size_t ALength, std::uint64_t AOffset) {
    std::size_t done = 0;
    while (done < ALength) {
        const ssize_t n =
            ::pread(AFd, ABuffer + done, ALength - done, static_cast<off_t>(AOffset + done));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -errno;
        }
        if (n == 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    return static_cast<std::int64_t>(done);
}

void trim(std::vector<unsigned char>& ABuffer) {
    // A large buffer is freed after its plan, so an idle worker keeps at most 4 MiB in each
    // buffer.
    if (ABuffer.size() > cKeepBuffer) {
        std::vector<unsigned char>().swap(ABuffer);
    }
}

// What a whole file holds while it is deflated: its bytes and the output room.
std::uint64_t workingCharge(std::uint64_t ALength) {
    return 2 * ALength;
}

} // namespace

// Files up to FLargeFile are one plan; larger ones round up, so 10 bytes in blocks of 4 make 3.
std::uint64_t deflateBlocksFor(std::uint64_t ASize, const TDeflateOptions& AOptions) {
    if (ASize <= AOptions.FLargeFile) {
        return 1;
    }
    return (ASize + AOptions.FBlockSize - 1) / AOptions.FBlockSize;
}

class TDeflateScheduler::TWorker final {
public:
    explicit TWorker(const TDeflateOptions& AOptions)
        : FWhole(AOptions.FLevel)
        , FPieces(AOptions.FLargeLevel)
        , FBlocks(AOptions.FBlockLevel) {}

    TDeflateBlock produce(const TPlan& APlan, const std::string& APath) {
        TDeflateBlock block;
        block.FInput = APlan.FInput;
        block.FLast = APlan.FLast;
        // A block is read together with up to 32 KiB before it as the zlib dictionary. For offset
        // 4 MiB and length 4 MiB, the read starts at 4 MiB - 32 KiB, into a buffer of 4 MiB + 32
        // KiB.
        const std::uint64_t primed =
            APlan.FWhole ? 0 : std::min<std::uint64_t>(APlan.FOffset, cDictionary);
        FInput.resize(static_cast<std::size_t>(primed + APlan.FLength));
        const std::int64_t got = read(APlan.FInput, APath, APlan.FOffset - primed);
        if (got < 0) {
            block.FError = systemErrorText(static_cast<int>(-got));
            return block;
        }
        // The dictionary part is read first, so a file that has shrunk shortens only the piece;
        // FRead may then be less than the plan's length.
        const auto dictionary = static_cast<std::size_t>(
            std::min<std::uint64_t>(primed, static_cast<std::uint64_t>(got)));
        block.FRead = static_cast<std::uint64_t>(got) - dictionary;
        const unsigned char* const data = FInput.data() + dictionary;
        const auto length = static_cast<std::size_t>(block.FRead);
        block.FCrc = crc32Of(data, length);
        if (APlan.FWhole) {
            block.FLarger = !FWhole.deflate(data, length, block.FData, FScratch);
        } else if (FPieces.deflatePiece(data, length, APlan.FLast, block.FData)) {
            block.FAlone = true;
        } else {
            FBlocks.deflate(FInput.data(), dictionary, data, length, APlan.FLast, block.FData);
        }
        trim(FInput);
        trim(FScratch);
        return block;
    }

private:
    // The file stays open across consecutive blocks of the same input.
    std::int64_t read(std::size_t AInput, const std::string& APath, std::uint64_t AOffset) {
        if (!FFile.valid() || FFileInput != AInput) {
            FFile.reset();
            FFile.reset(::open(APath.c_str(), O_RDONLY | O_CLOEXEC));
            FFileInput = AInput;
            // An open failure returns minus errno, as readAt does, and produce turns it into
            // FError.
            if (!FFile.valid()) {
                return -errno;
            }
        }
        return readAt(FFile.fd(), FInput.data(), FInput.size(), AOffset);
    }

    TBufferDeflater FWhole;
    TBufferDeflater FPieces;
    TBlockDeflater FBlocks;
    TFileDescriptor FFile;
    std::size_t FFileInput = 0;
    std::vector<unsigned char> FInput;
    std::vector<unsigned char> FScratch;
};

TDeflateScheduler::TDeflateScheduler(std::vector<TInput> AInputs, TDeflateOptions AOptions)
    : FInputs(std::move(AInputs))
    , FOptions(AOptions) {
    // A zero block size would divide by zero in deflateBlocksFor, and a zero window would keep
    // every block out.
    FOptions.FBlockSize = std::max<std::size_t>(FOptions.FBlockSize, 1);
    FOptions.FWindow = std::max<std::size_t>(FOptions.FWindow, 1);
    for (std::size_t i = 0; i < FInputs.size(); ++i) {
        const std::uint64_t size = FInputs[i].FSize;
        if (size <= FOptions.FLargeFile) {
            FLargestFirst.push_back(FPlans.size());
            FPlans.push_back({i, 0, size, true, true});
            continue;
        }
        const std::uint64_t count = deflateBlocksFor(size, FOptions);
        for (std::uint64_t b = 0; b < count; ++b) {
            // The last block takes what is left: 10 bytes in blocks of 4 give lengths 4, 4 and 2.
            const std::uint64_t offset = b * FOptions.FBlockSize;
            FBlocks.push_back(FPlans.size());
            FPlans.push_back({i, offset,
                              std::min<std::uint64_t>(FOptions.FBlockSize, size - offset),
                              b + 1 == count, false});
        }
    }
    std::stable_sort(
        FLargestFirst.begin(), FLargestFirst.end(),
        [this](std::size_t a, std::size_t b) { return FPlans[a].FLength > FPlans[b].FLength; });
    FStarted.assign(FPlans.size(), false);
    FCharge.assign(FPlans.size(), 0);
    FUnstarted = FPlans.size();
    const unsigned threads = std::clamp(FOptions.FThreads, 1u, cMaxThreads);
    // No more threads are started than there are plans, so no thread starts with nothing to claim.
    for (unsigned t = 0; t < threads && t < FPlans.size(); ++t) {
        FThreads.emplace_back([this] { work(); });
    }
}

TDeflateScheduler::~TDeflateScheduler() {
    {
        std::lock_guard lock(FMutex);
        // Workers see FStop at their next claim; one busy in produce first finishes its plan.
        FStop = true;
    }
    FRoom.notify_all();
    for (auto& thread : FThreads) {
        thread.join();
    }
}

TDeflateBlock TDeflateScheduler::next() {
    std::unique_lock lock(FMutex);
    // Waits for the plan the reader needs. A failure is rethrown only when that plan is missing,
    // so plans already finished are still delivered.
    FReady.wait(lock, [this] { return FDone.count(FNextOut) != 0 || FFailure; });
    if (FDone.count(FNextOut) == 0) {
        std::rethrow_exception(FFailure);
    }
    auto node = FDone.extract(FNextOut);
    // Its charge ends here, which may let a waiting whole file start.
    FHeld -= FCharge[FNextOut];
    FCharge[FNextOut] = 0;
    ++FNextOut;
    lock.unlock();
    FRoom.notify_all();
    return std::move(node.mapped());
}

// The plan the reader needs next comes first, whatever memory holds, so the
// reader always moves on; then the blocks just ahead of it; then whole files,
// largest first, as long as they fit in memory.
std::optional<std::size_t> TDeflateScheduler::pickLocked() {
    if (FNextOut < FPlans.size() && !FStarted[FNextOut]) {
        return FNextOut;
    }
    while (FNextBlock < FBlocks.size() && FStarted[FBlocks[FNextBlock]]) {
        ++FNextBlock;
    }
    // Blocks more than FWindow plans ahead of the reader wait, which bounds the number of blocks
    // held.
    if (FNextBlock < FBlocks.size() && FBlocks[FNextBlock] < FNextOut + FOptions.FWindow) {
        return FBlocks[FNextBlock];
    }
    while (FNextLargest < FLargestFirst.size() && FStarted[FLargestFirst[FNextLargest]]) {
        ++FNextLargest;
    }
    if (FNextLargest < FLargestFirst.size()) {
        const std::size_t plan = FLargestFirst[FNextLargest];
        // A file whose charge exceeds FMemory never passes this test; it starts only as the
        // reader's next plan.
        if (FHeld + workingCharge(FPlans[plan].FLength) <= FOptions.FMemory) {
            return plan;
        }
    }
    return std::nullopt;
}

void TDeflateScheduler::start(std::size_t AIndex) {
    FStarted[AIndex] = true;
    --FUnstarted;
    if (FPlans[AIndex].FWhole) {
        // Only whole files are charged; blocks are bounded by the window instead.
        FCharge[AIndex] = workingCharge(FPlans[AIndex].FLength);
        FHeld += FCharge[AIndex];
    }
}

std::optional<std::size_t> TDeflateScheduler::claim() {
    std::unique_lock lock(FMutex);
    std::optional<std::size_t> picked;
    FRoom.wait(lock, [&] {
        if (FStop || FUnstarted == 0) {
            return true;
        }
        picked = pickLocked();
        return picked.has_value();
    });
    if (FStop || !picked) {
        return std::nullopt;
    }
    start(*picked);
    return picked;
}

void TDeflateScheduler::publish(std::size_t AIndex, TDeflateBlock&& ABlock) {
    {
        std::lock_guard lock(FMutex);
        if (FPlans[AIndex].FWhole) {
            FHeld -= FCharge[AIndex];
            // The charge of twice the length becomes the output's actual capacity until next()
            // takes it.
            FCharge[AIndex] = ABlock.FData.capacity();
            FHeld += FCharge[AIndex];
        }
        FDone.emplace(AIndex, std::move(ABlock));
    }
    FReady.notify_all();
    // FRoom is woken too, since the lower charge may let a whole file fit.
    FRoom.notify_all();
}

void TDeflateScheduler::fail(std::exception_ptr AError) {
    {
        std::lock_guard lock(FMutex);
        if (!FFailure) {
            FFailure = std::move(AError);
        }
    }
    FReady.notify_all();
}

// A worker that stops leaves a block unmade: its error goes to the reader.
void TDeflateScheduler::work() {
    try {
        // Each thread has its own compressors and buffers; a compressor that fails to start also
        // ends up in fail.
        TWorker worker(FOptions);
        while (const auto index = claim()) {
            const TPlan& plan = FPlans[*index];
            publish(*index, worker.produce(plan, FInputs[plan.FInput].FPath));
        }
    } catch (...) {
        fail(std::current_exception());
    }
}
