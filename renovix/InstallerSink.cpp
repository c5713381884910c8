#include "InstallerSink.h"

#include "Minisign.h"
#include "SystemError.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Bytes waiting for the hash at most; the transfer waits beyond.
constexpr std::size_t cMaxQueued = 64u * 1024 * 1024;
// Write-back is started every so many bytes.
constexpr off_t cWriteBackStep = 8 * 1024 * 1024;

} // namespace

TInstallerSink::TInstallerSink(int AFile, QString APath, TMinisignVerifier* AVerifier)
    : FFile(AFile)
    , FPath(std::move(APath))
    , FVerifier(AVerifier)
    , FThread([this] { run(); }) {}

TInstallerSink::~TInstallerSink() {
    stop(true);
}

void TInstallerSink::stop(bool ADiscard) {
    {
        const std::lock_guard lock(FLock);
        FClosing = true;
        if (ADiscard) {
            FBlocks.clear();
        }
    }
    FChanged.notify_all();
    if (FThread.joinable()) {
        FThread.join();
    }
}

void TInstallerSink::write(const char* AData, std::size_t ASize) {
    while (ASize > 0) {
        const ssize_t written = ::write(FFile, AData, ASize);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0) {
            throw TSystemError(errno, FPath);
        }
        const auto count = static_cast<std::size_t>(written);
        TBlock block;
        block.FSize = count;
        if (FVerifier != nullptr) {
            block.FBytes = QByteArray(AData, static_cast<qsizetype>(count));
        }
        {
            std::unique_lock lock(FLock);
            FChanged.wait(lock, [this] { return FQueued < cMaxQueued; });
            FQueued += block.FBytes.size();
            FBlocks.push_back(std::move(block));
            FIdle = false;
        }
        FChanged.notify_all();
        AData += count;
        ASize -= count;
    }
}

void TInstallerSink::run() {
    off_t written = 0;
    off_t flushed = 0;
    std::unique_lock lock(FLock);
    for (;;) {
        FChanged.wait(lock, [this] { return FClosing || !FBlocks.empty(); });
        if (FBlocks.empty()) {
            return;
        }
        TBlock block = std::move(FBlocks.front());
        FBlocks.pop_front();
        lock.unlock();
        if (FVerifier != nullptr) {
            FVerifier->update(block.FBytes.constData(), block.FSize);
        }
        written += static_cast<off_t>(block.FSize);
        if (written - flushed >= cWriteBackStep) {
            // Starts the disk writes now instead of all at the final fsync.
            ::sync_file_range(FFile, flushed, written - flushed, SYNC_FILE_RANGE_WRITE);
            flushed = written;
        }
        lock.lock();
        FQueued -= block.FBytes.size();
        FIdle = FBlocks.empty();
        FChanged.notify_all();
    }
}

void TInstallerSink::finish() {
    {
        std::unique_lock lock(FLock);
        FChanged.wait(lock, [this] { return FIdle; });
    }
    stop(false);
    if (::fsync(FFile) != 0) {
        throw TSystemError(errno, FPath);
    }
}
