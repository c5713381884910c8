/*
 * Pairs a writer with a background thread started by the constructor. write appends bytes with
 * ::write and raises FWritten under FLock. The thread wakes on FChanged, reads the new range back
 * with pread into the verifier, and starts write-back every 8 MiB. finish stops the thread without
 * discarding, rethrows any error the thread stored, then fsyncs. The destructor stops it with
 * discard.
 */
#include "InstallerSink.h"

#include "Minisign.h"
#include "SystemError.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace {

// Bytes read back for the hash at once.
constexpr std::size_t cReadSize = 1024 * 1024;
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
        // A discard request sticks once given. Joining only while joinable makes the destructor's
        // call after finish do nothing.
        FDiscard = FDiscard || ADiscard;
    }
    FChanged.notify_all();
    if (FThread.joinable()) {
        FThread.join();
    }
}

void TInstallerSink::write(const char* AData, std::size_t ASize) {
    while (ASize > 0) {
        const ssize_t written = ::write(FFile, AData, ASize);
        // A write interrupted by a signal is retried. Partial writes advance the pointer and loop
        // until every byte is out.
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0) {
            throw TSystemError(errno, FPath);
        }
        AData += written;
        ASize -= static_cast<std::size_t>(written);
        {
            const std::lock_guard lock(FLock);
            // The count is raised after each chunk, so the thread can start hashing before the
            // whole buffer is written.
            FWritten += written;
        }
        FChanged.notify_all();
    }
}

void TInstallerSink::run() {
    off_t done = 0;
    off_t flushed = 0;
    try {
        // Without a verifier the buffer stays empty, and follow only does the write-back.
        std::vector<char> buffer(FVerifier != nullptr ? cReadSize : 0);
        for (;;) {
            off_t written = 0;
            {
                std::unique_lock lock(FLock);
                FChanged.wait(lock, [&] { return FClosing || FWritten > done; });
                // After closing, the thread still finishes the last range unless discarding. It
                // leaves only once done has caught up with FWritten.
                if (FDiscard || (FClosing && FWritten == done)) {
                    return;
                }
                written = FWritten;
            }
            done = follow(buffer, done, written, flushed);
        }
    } catch (...) {
        const std::lock_guard lock(FLock);
        // The error is stored for finish to rethrow, since an exception must not leave the thread.
        FError = std::current_exception();
    }
}

off_t TInstallerSink::follow(std::vector<char>& ABuffer, off_t AFrom, off_t ATo, off_t& AFlushed) {
    if (FVerifier != nullptr) {
        while (AFrom < ATo) {
            const auto wanted = static_cast<std::size_t>(
                std::min<off_t>(ATo - AFrom, static_cast<off_t>(ABuffer.size())));
            // pread takes its own offset and does not move the file position that ::write appends
            // at.
            const ssize_t count = ::pread(FFile, ABuffer.data(), wanted, AFrom);
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count <= 0) {
                // A file cut short under us reads as an I/O error.
                throw TSystemError(count < 0 ? errno : EIO, FPath);
            }
            FVerifier->update(ABuffer.data(), static_cast<std::size_t>(count));
            AFrom += count;
        }
    }
    // With writes ending at 3 MiB and then 9 MiB, the first call does nothing and the second
    // starts [0, 9 MiB). A tail shorter than a step is left to the fsync in finish.
    if (ATo - AFlushed >= cWriteBackStep) {
        // Starts the disk writes now instead of all at the final fsync.
        ::sync_file_range(FFile, AFlushed, ATo - AFlushed, SYNC_FILE_RANGE_WRITE);
        AFlushed = ATo;
    }
    return ATo;
}

void TInstallerSink::finish() {
    stop(false);
    if (FError) {
        std::rethrow_exception(FError);
    }
    // fsync runs only after the thread has ended, so every byte has been hashed by then.
    if (::fsync(FFile) != 0) {
        throw TSystemError(errno, FPath);
    }
}
