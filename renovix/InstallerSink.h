#pragma once

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>

class TMinisignVerifier;

// Where a download's bytes go: written to the file as they come, while a thread of its
// own hashes them for the signature and starts their write-back to the disk, so that
// neither the hash nor the final flush holds the transfer.
class TInstallerSink final {
public:
    // AVerifier, when given, is fed every byte in order and must outlive the sink.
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
    struct TBlock final {
        QByteArray FBytes;
        std::size_t FSize = 0;
    };

    void run();
    // Ends the thread; ADiscard drops what it has not hashed yet.
    void stop(bool ADiscard);

    int FFile;
    QString FPath;
    TMinisignVerifier* FVerifier;
    std::mutex FLock;
    std::condition_variable FChanged;
    std::deque<TBlock> FBlocks;
    std::size_t FQueued = 0;
    bool FClosing = false;
    bool FIdle = true;
    std::thread FThread;
};
