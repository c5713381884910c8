/*
 * A self-pipe for waking a poll() loop; both of its ends are non-blocking.
 */
#include "WakePipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

int TWakePipe::open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        return errno;
    }
    FRead.reset(fds[0]);
    FWrite.reset(fds[1]);
    return 0;
}

void TWakePipe::wake() noexcept {
    const char byte = 1;
    // When the pipe is full the write fails without blocking, and the bytes already there still
    // wake the reader.
    [[maybe_unused]] const ssize_t written = ::write(FWrite.fd(), &byte, 1);
}

void TWakePipe::drain() noexcept {
    char sink[64];
    while (::read(FRead.fd(), sink, sizeof sink) > 0) {
    }
}
