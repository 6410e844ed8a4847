#pragma once

#include <unistd.h>

namespace platform {

// Owns one open descriptor (-1: none) and closes it when it goes.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd(fd) {}
    ~FileDescriptor() { close(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return fd; }
    // Closes it now; close's result (0 when none was open), for a writer that must see a failed close.
    int close() {
        const int result = fd >= 0 ? ::close(fd) : 0;
        fd = -1;
        return result;
    }

private:
    int fd;
};

} // namespace platform
