#include "Deflate.h"

#include <zlib.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

constexpr std::size_t cDictionary = 32 * 1024;

// A worker's open file, kept across consecutive blocks of the same input.
class TOpenFile final {
public:
    TOpenFile() = default;
    ~TOpenFile() { close(); }
    TOpenFile(const TOpenFile&) = delete;
    TOpenFile& operator=(const TOpenFile&) = delete;

    int get(std::size_t AInput, const std::string& APath) {
        if (FFd >= 0 && FInput == AInput) {
            return FFd;
        }
        close();
        FFd = ::open(APath.c_str(), O_RDONLY | O_CLOEXEC);
        FInput = AInput;
        return FFd;
    }

private:
    void close() {
        if (FFd >= 0) {
            ::close(FFd);
        }
        FFd = -1;
    }
    int FFd = -1;
    std::size_t FInput = 0;
};

// Reads up to ALength bytes at AOffset; fewer only at the end of the file.
std::int64_t readAt(int AFd, unsigned char* ABuffer, std::size_t ALength, std::uint64_t AOffset) {
    std::size_t done = 0;
    while (done < ALength) {
        const ssize_t n =
            ::pread(AFd, ABuffer + done, ALength - done, static_cast<off_t>(AOffset + done));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        if (n == 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    return static_cast<std::int64_t>(done);
}

} // namespace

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
    FReady.wait(lock, [this] { return FDone.count(FNextOut) != 0; });
    auto node = FDone.extract(FNextOut);
    ++FNextOut;
    lock.unlock();
    FRoom.notify_all();
    return std::move(node.mapped());
}

void TParallelDeflater::work() {
    z_stream stream{};
    if (deflateInit2(&stream, FLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        return;
    }
    TOpenFile file;
    std::vector<unsigned char> input(cDictionary + FBlockSize);
    for (;;) {
        std::size_t index;
        {
            std::unique_lock lock(FMutex);
            FRoom.wait(lock, [this] {
                return FStop || FNextPlan >= FPlans.size() || FNextPlan < FNextOut + FWindow;
            });
            if (FStop || FNextPlan >= FPlans.size()) {
                break;
            }
            index = FNextPlan++;
        }
        const TPlan& plan = FPlans[index];
        TDeflateBlock block;
        block.FInput = plan.FInput;
        block.FLast = plan.FLast;

        const int fd = file.get(plan.FInput, FInputs[plan.FInput].FPath);
        const std::uint64_t primed = std::min<std::uint64_t>(plan.FOffset, cDictionary);
        const std::int64_t got =
            fd < 0 ? -1
                   : readAt(fd, input.data(), static_cast<std::size_t>(primed + plan.FLength),
                            plan.FOffset - primed);
        if (got < 0) {
            block.FError = std::strerror(errno);
        } else {
            const std::uint64_t dictionary = std::min<std::uint64_t>(primed, got);
            const std::uint64_t length = static_cast<std::uint64_t>(got) - dictionary;
            block.FRead = length;
            block.FCrc = static_cast<std::uint32_t>(
                crc32(0, input.data() + dictionary, static_cast<uInt>(length)));
            deflateReset(&stream);
            if (dictionary > 0) {
                deflateSetDictionary(&stream, input.data(), static_cast<uInt>(dictionary));
            }
            block.FData.resize(deflateBound(&stream, static_cast<uLong>(length)) + 64);
            stream.next_in = input.data() + dictionary;
            stream.avail_in = static_cast<uInt>(length);
            std::size_t produced = 0;
            const int flush = plan.FLast ? Z_FINISH : Z_SYNC_FLUSH;
            for (;;) {
                stream.next_out = block.FData.data() + produced;
                stream.avail_out = static_cast<uInt>(block.FData.size() - produced);
                const int rc = deflate(&stream, flush);
                produced = block.FData.size() - stream.avail_out;
                if (rc == Z_STREAM_END || (flush == Z_SYNC_FLUSH && stream.avail_out != 0)) {
                    break;
                }
                block.FData.resize(block.FData.size() * 2);
            }
            block.FData.resize(produced);
        }
        {
            std::lock_guard lock(FMutex);
            FDone.emplace(index, std::move(block));
        }
        FReady.notify_all();
    }
    deflateEnd(&stream);
}
