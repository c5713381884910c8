/*
 * Blocks SIGINT, SIGTERM and SIGHUP for the calling thread and opens a nonblocking signalfd for
 * them. received() polls that descriptor and latches. The destructor drains what is pending before
 * it restores the earlier mask.
 */
#include "SignalWatch.h"

#include <sys/signalfd.h>
#include <unistd.h>

TSignalWatch::TSignalWatch() {
    sigemptyset(&FSet);
    sigaddset(&FSet, SIGINT);
    sigaddset(&FSet, SIGTERM);
    sigaddset(&FSet, SIGHUP);
    // The earlier mask is kept in FPrevious so the destructor can restore it.
    pthread_sigmask(SIG_BLOCK, &FSet, &FPrevious);
    FFd.reset(::signalfd(-1, &FSet, SFD_CLOEXEC | SFD_NONBLOCK));
}

TSignalWatch::~TSignalWatch() {
    // Taken here, a signal that came late cannot end the process on the way out.
    while (FFd.valid()) {
        signalfd_siginfo info{};
        if (::read(FFd.fd(), &info, sizeof info) != static_cast<ssize_t>(sizeof info)) {
            break;
        }
    }
    FFd.reset();
    pthread_sigmask(SIG_SETMASK, &FPrevious, nullptr);
}

bool TSignalWatch::received() const {
    if (FReceived || !FFd.valid()) {
        return FReceived;
    }
    signalfd_siginfo info{};
    // With SFD_NONBLOCK the read fails at once when no signal waits, so the flag stays false.
    if (::read(FFd.fd(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        FReceived = true;
    }
    return FReceived;
}
