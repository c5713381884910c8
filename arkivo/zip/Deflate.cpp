#include "Deflate.h"

#include "Exception.h"
#include "FileDescriptor.h"
#include "SystemError.h"

#include <zlib.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

constexpr std::size_t cDictionary = 32 * 1024;

QString zlibText(int ACode) {
    return QString::fromLatin1(zError(ACode));
}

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

} // namespace

class TParallelDeflater::TWorker final {
public:
    TWorker(int ALevel, std::size_t ABlockSize)
        : FInput(cDictionary + ABlockSize) {
        const int rc =
            deflateInit2(&FStream, ALevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
        if (rc != Z_OK) {
            throw Exception(
                QStringLiteral("Não foi possível iniciar a compactação: %1").arg(zlibText(rc)));
        }
    }
    ~TWorker() { deflateEnd(&FStream); }
    TWorker(const TWorker&) = delete;
    TWorker& operator=(const TWorker&) = delete;

    TDeflateBlock produce(const TPlan& APlan, const std::string& APath) {
        TDeflateBlock block;
        block.FInput = APlan.FInput;
        block.FLast = APlan.FLast;
        const std::uint64_t primed = std::min<std::uint64_t>(APlan.FOffset, cDictionary);
        const std::int64_t got =
            read(APlan.FInput, APath, static_cast<std::size_t>(primed + APlan.FLength),
                 APlan.FOffset - primed);
        if (got < 0) {
            block.FError = systemErrorText(static_cast<int>(-got));
            return block;
        }
        const std::uint64_t dictionary = std::min<std::uint64_t>(primed, got);
        block.FRead = static_cast<std::uint64_t>(got) - dictionary;
        block.FCrc = static_cast<std::uint32_t>(
            crc32(0, FInput.data() + dictionary, static_cast<uInt>(block.FRead)));
        compress(block, static_cast<std::size_t>(dictionary));
        return block;
    }

private:
    // The file stays open across consecutive blocks of the same input.
    std::int64_t read(std::size_t AInput, const std::string& APath, std::size_t ALength,
                      std::uint64_t AOffset) {
        if (!FFile.valid() || FFileInput != AInput) {
            FFile.reset();
            FFile.reset(::open(APath.c_str(), O_RDONLY | O_CLOEXEC));
            FFileInput = AInput;
            if (!FFile.valid()) {
                return -errno;
            }
        }
        return readAt(FFile.fd(), FInput.data(), ALength, AOffset);
    }

    void compress(TDeflateBlock& ABlock, std::size_t ADictionary) {
        deflateReset(&FStream);
        if (ADictionary > 0) {
            deflateSetDictionary(&FStream, FInput.data(), static_cast<uInt>(ADictionary));
        }
        ABlock.FData.resize(deflateBound(&FStream, static_cast<uLong>(ABlock.FRead)) + 64);
        FStream.next_in = FInput.data() + ADictionary;
        FStream.avail_in = static_cast<uInt>(ABlock.FRead);
        std::size_t produced = 0;
        const int flush = ABlock.FLast ? Z_FINISH : Z_SYNC_FLUSH;
        for (;;) {
            FStream.next_out = ABlock.FData.data() + produced;
            FStream.avail_out = static_cast<uInt>(ABlock.FData.size() - produced);
            const int rc = deflate(&FStream, flush);
            if (rc == Z_STREAM_ERROR) {
                throw Exception(
                    QStringLiteral("Não foi possível compactar os dados: %1").arg(zlibText(rc)));
            }
            produced = ABlock.FData.size() - FStream.avail_out;
            if (rc == Z_STREAM_END || (flush == Z_SYNC_FLUSH && FStream.avail_out != 0)) {
                break;
            }
            ABlock.FData.resize(ABlock.FData.size() * 2);
        }
        ABlock.FData.resize(produced);
    }

    z_stream FStream{};
    TFileDescriptor FFile;
    std::size_t FFileInput = 0;
    std::vector<unsigned char> FInput;
};

TParallelDeflater::TParallelDeflater(std::vector<TInput> AInputs, unsigned AThreads, int ALevel,
                                     std::size_t ABlockSize, std::size_t AWindow)
    : FInputs(std::move(AInputs))
    , FLevel(ALevel)
    , FBlockSize(ABlockSize)
    , FWindow(std::max<std::size_t>(AWindow, 1)) {
    for (std::size_t i = 0; i < FInputs.size(); ++i) {
        const std::uint64_t size = FInputs[i].FSize;
        const std::uint64_t count = blocksFor(size);
        for (std::uint64_t b = 0; b < count; ++b) {
            const std::uint64_t offset = b * FBlockSize;
            FPlans.push_back(
                {i, offset, std::min<std::uint64_t>(FBlockSize, size - offset), b + 1 == count});
        }
    }
    const unsigned threads = std::max(1u, AThreads);
    for (unsigned t = 0; t < threads; ++t) {
        FThreads.emplace_back([this] { work(); });
    }
}

TParallelDeflater::~TParallelDeflater() {
    {
        std::lock_guard lock(FMutex);
        FStop = true;
    }
    FRoom.notify_all();
    for (auto& thread : FThreads) {
        thread.join();
    }
}

std::uint64_t TParallelDeflater::blocksFor(std::uint64_t ASize) const {
    return ASize == 0 ? 1 : (ASize + FBlockSize - 1) / FBlockSize;
}

TDeflateBlock TParallelDeflater::next() {
    std::unique_lock lock(FMutex);
    FReady.wait(lock, [this] { return FDone.count(FNextOut) != 0 || FFailure; });
    if (FDone.count(FNextOut) == 0) {
        std::rethrow_exception(FFailure);
    }
    auto node = FDone.extract(FNextOut);
    ++FNextOut;
    lock.unlock();
    FRoom.notify_all();
    return std::move(node.mapped());
}

std::optional<std::size_t> TParallelDeflater::claim() {
    std::unique_lock lock(FMutex);
    FRoom.wait(lock, [this] {
        return FStop || FNextPlan >= FPlans.size() || FNextPlan < FNextOut + FWindow;
    });
    if (FStop || FNextPlan >= FPlans.size()) {
        return std::nullopt;
    }
    return FNextPlan++;
}

void TParallelDeflater::publish(std::size_t AIndex, TDeflateBlock&& ABlock) {
    {
        std::lock_guard lock(FMutex);
        FDone.emplace(AIndex, std::move(ABlock));
    }
    FReady.notify_all();
}

void TParallelDeflater::fail(std::exception_ptr AError) {
    {
        std::lock_guard lock(FMutex);
        if (!FFailure) {
            FFailure = std::move(AError);
        }
    }
    FReady.notify_all();
}

// A worker that stops leaves a block unmade: its error goes to the reader.
void TParallelDeflater::work() {
    try {
        TWorker worker(FLevel, FBlockSize);
        while (const auto index = claim()) {
            const TPlan& plan = FPlans[*index];
            publish(*index, worker.produce(plan, FInputs[plan.FInput].FPath));
        }
    } catch (...) {
        fail(std::current_exception());
    }
}
