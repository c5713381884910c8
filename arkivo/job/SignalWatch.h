#pragma once

#include "FileDescriptor.h"

#include <signal.h>

#include <atomic>

// SIGINT, SIGTERM and SIGHUP held back from every thread and read from a
// signalfd instead, so that no work runs in a handler: the job asks at its
// reports and stops as a cancel does, which removes its temporary files.
// Made before any thread starts (threads inherit the blocked set).
class TSignalWatch final {
public:
    TSignalWatch();
    ~TSignalWatch();

    TSignalWatch(const TSignalWatch&) = delete;
    TSignalWatch& operator=(const TSignalWatch&) = delete;

    // Readable when a signal is waiting.
    int fd() const { return FFd.fd(); }
    // A signal came (taken from the descriptor; stays true).
    bool received() const;

private:
    sigset_t FSet;
    sigset_t FPrevious;
    TFileDescriptor FFd;
    mutable std::atomic<bool> FReceived = false;
};
