#pragma once

#include <QString>

#include <condition_variable>
#include <exception>
#include <mutex>
#include <sys/types.h>
#include <thread>
#include <vector>

class TMinisignVerifier;

// Where a download's bytes go: written to the file as they come, while a thread of its
// own reads them back from the page cache to hash them for the signature and starts
// their write-back to the disk, so that neither the hash nor the final flush holds the
// transfer, and the transfer copies nothing for the hash.
class TInstallerSink final {
public:
    // AFile must be open for reading and writing. AVerifier, when given, is fed every
    // byte in order and must outlive the sink.
    TInstallerSink(int AFile, QString APath, TMinisignVerifier* AVerifier);
    ~TInstallerSink();
    TInstallerSink(const TInstallerSink&) = delete;
    TInstallerSink& operator=(const TInstallerSink&) = delete;

    // Raises TSystemError.
    void write(const char* AData, std::size_t ASize);
    // Waits until every byte is hashed, then flushes the file to the disk; raises
    // TSystemError.
    void finish();

private:
    void run();
    // Hashes and starts the write-back of [AFrom, ATo); returns where it got to.
    off_t follow(std::vector<char>& ABuffer, off_t AFrom, off_t ATo, off_t& AFlushed);
    // Ends the thread; ADiscard drops what it has not hashed yet.
    void stop(bool ADiscard);

    int FFile;
    QString FPath;
    TMinisignVerifier* FVerifier;
    std::mutex FLock;
    std::condition_variable FChanged;
    off_t FWritten = 0;
    bool FClosing = false;
    bool FDiscard = false;
    std::exception_ptr FError;
    std::thread FThread;
};
