#pragma once

#include "Deflate.h"

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct TDeflateOptions final {
    unsigned FThreads = 2;
    // libdeflate's levels, for whole files and for the pieces of large ones:
    // the lowest that keep archives no larger than Info-ZIP's on the benchmark
    // corpora (a tree of small files, a database dump).
    int FLevel = 7;
    int FLargeLevel = 6;
    int FBlockLevel = 6; // zlib, for a block that libdeflate's output cannot join
    // Files above this many bytes are deflated in blocks joined into one
    // stream, so that memory does not grow with the size of a file.
    std::uint64_t FLargeFile = 16u << 20;
    // Bytes that whole files may hold at once, read or deflated but not yet
    // taken; the file the reader waits for is started even beyond it.
    std::uint64_t FMemory = 128u << 20;
    std::size_t FBlockSize = 4u << 20;
    std::size_t FWindow = 6; // blocks made ahead of the reader
};

// Blocks planned for a file of ASize bytes: one for a file deflated whole.
std::uint64_t deflateBlocksFor(std::uint64_t ASize, const TDeflateOptions& AOptions);

// Deflates a list of files on several threads and hands the results out in
// input order. Each file up to the large-file bound is deflated whole by one
// libdeflate call, the largest first so that a big file does not end the job
// on one core; larger files go in blocks, deflated alike and joined into one
// stream. The output of each file depends only on its bytes, never on the
// schedule.
class TDeflateScheduler final {
public:
    struct TInput {
        std::string FPath;
        std::uint64_t FSize = 0;
    };

    TDeflateScheduler(std::vector<TInput> AInputs, TDeflateOptions AOptions);
    ~TDeflateScheduler();

    TDeflateScheduler(const TDeflateScheduler&) = delete;
    TDeflateScheduler& operator=(const TDeflateScheduler&) = delete;

    // The next block in order; waits for it. Every input yields at least one block.
    // Raises the error of a worker that stopped, as it will never come.
    TDeflateBlock next();
    const TDeflateOptions& options() const { return FOptions; }

private:
    struct TPlan {
        std::size_t FInput;
        std::uint64_t FOffset;
        std::uint64_t FLength;
        bool FLast;
        bool FWhole;
    };

    // One thread's compressors, open file and buffers.
    class TWorker;

    void work();
    // The next plan to work on, or none when the workers stop.
    std::optional<std::size_t> claim();
    std::optional<std::size_t> pickLocked();
    void start(std::size_t AIndex);
    void publish(std::size_t AIndex, TDeflateBlock&& ABlock);
    void fail(std::exception_ptr AError);

    std::vector<TInput> FInputs;
    TDeflateOptions FOptions;
    std::vector<TPlan> FPlans;
    std::vector<std::size_t> FLargestFirst; // whole-file plans by size, largest first
    std::vector<std::size_t> FBlocks;       // block plans in order

    std::mutex FMutex;
    std::condition_variable FReady;
    std::condition_variable FRoom;
    std::vector<bool> FStarted;
    std::vector<std::uint64_t> FCharge; // memory each whole-file plan holds now
    std::uint64_t FHeld = 0;
    std::size_t FUnstarted = 0;
    std::size_t FNextLargest = 0;
    std::size_t FNextBlock = 0;
    std::size_t FNextOut = 0;
    std::map<std::size_t, TDeflateBlock> FDone;
    bool FStop = false;
    std::exception_ptr FFailure;
    std::vector<std::thread> FThreads;
};
