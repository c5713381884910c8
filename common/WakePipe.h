#pragma once

#include "FileDescriptor.h"

// A pipe that wakes a thread blocked in poll(): the thread watches fd(), others
// call wake().
class TWakePipe final {
public:
    // Returns 0, or the errno when the pipe cannot be made.
    int open();
    // The end to poll for reading.
    int fd() const { return FRead.fd(); }
    void wake() noexcept;
    // Reads what the wakes left, so that the next poll blocks again.
    void drain() noexcept;

private:
    TFileDescriptor FRead;
    TFileDescriptor FWrite;
};
