/*
 * Loops over write(2), advancing past whatever each call took; a size of 0 succeeds without a
 * call.
 */
#include "platform/files/WriteAll.h"

#include <cerrno>
#include <unistd.h>

namespace platform {

bool writeAll(int fd, const void* data, size_t size) {
    const char* next = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t wrote = ::write(fd, next, size);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        // A write of 300 out of 1000 leaves 700 for the next pass.
        next += wrote;
        size -= static_cast<size_t>(wrote);
    }
    return true;
}

} // namespace platform
