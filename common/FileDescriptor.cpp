/*
 * Move assignment and reset close the held descriptor before taking another; close reports the
 * errno.
 */
#include "FileDescriptor.h"

#include <cerrno>
#include <unistd.h>

TFileDescriptor& TFileDescriptor::operator=(TFileDescriptor&& AOther) noexcept {
    if (this != &AOther) {
        reset(AOther.release());
    }
    return *this;
}

int TFileDescriptor::release() {
    const int fd = FFd;
    FFd = -1;
    return fd;
}

void TFileDescriptor::reset(int AFd) {
    if (FFd >= 0) {
        ::close(FFd);
    }
    FFd = AFd;
}

int TFileDescriptor::close() {
    // Having no descriptor counts as a successful close.
    if (FFd < 0) {
        return 0;
    }
    // Linux releases the descriptor even when close fails; never retry it.
    const int rc = ::close(release());
    return rc == 0 ? 0 : errno;
}
