#pragma once

#include <QString>

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// One piece of a file's raw Deflate stream. The pieces of a file, joined in
// order, form one stream: every piece but the last ends on a byte boundary
// without the final-block bit.
struct TDeflateBlock final {
    std::vector<unsigned char> FData;
    std::size_t FInput = 0;  // index of the file in the input list
    std::uint64_t FRead = 0; // bytes of the file this piece covers
    std::uint32_t FCrc = 0;  // CRC-32 of those bytes
    bool FLast = false;      // the file's last piece
    QString FError;          // set when the file could not be read
};

// Deflates a list of files on several threads, in blocks of the files taken in
// order; each block of a large file is primed with the 32 KiB before it, so the
// joined stream compresses almost as one. Blocks come out in input order, and
// only a bounded number of blocks is ever held ahead of the reader.
class TParallelDeflater final {
public:
    struct TInput {
        std::string FPath;
        std::uint64_t FSize = 0;
    };

    TParallelDeflater(std::vector<TInput> AInputs, unsigned AThreads, int ALevel = 6,
                      std::size_t ABlockSize = 256 * 1024, std::size_t AWindow = 48);
    ~TParallelDeflater();

    TParallelDeflater(const TParallelDeflater&) = delete;
    TParallelDeflater& operator=(const TParallelDeflater&) = delete;

    // The next block in order; waits for it. Every input yields at least one block.
    // Raises the error of a worker that stopped, as it will never come.
    TDeflateBlock next();
    std::size_t blockSize() const { return FBlockSize; }
    // Blocks planned for a file of ASize bytes.
    std::uint64_t blocksFor(std::uint64_t ASize) const;

private:
    struct TPlan {
        std::size_t FInput;
        std::uint64_t FOffset;
        std::uint64_t FLength;
        bool FLast;
    };

    // One thread's compressor, open file and buffer.
    class TWorker;

    void work();
    // The next plan to work on, or none when the workers stop.
    std::optional<std::size_t> claim();
    void publish(std::size_t AIndex, TDeflateBlock&& ABlock);
    void fail(std::exception_ptr AError);

    std::vector<TInput> FInputs;
    std::vector<TPlan> FPlans;
    int FLevel;
    std::size_t FBlockSize;
    std::size_t FWindow;

    std::mutex FMutex;
    std::condition_variable FReady;
    std::condition_variable FRoom;
    std::size_t FNextPlan = 0;
    std::size_t FNextOut = 0;
    std::map<std::size_t, TDeflateBlock> FDone;
    bool FStop = false;
    std::exception_ptr FFailure;
    std::vector<std::thread> FThreads;
};
