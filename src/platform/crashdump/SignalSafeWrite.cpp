/*
 * Loops over write() because one call may take only part of the data; on false some bytes may
 * already be out, and a size of zero succeeds without a call.
 */
#include "platform/crashdump/SignalSafeWrite.h"

#include <cerrno>
#include <unistd.h>

namespace platform::crashdump {

bool writeFully(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t written = write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

} // namespace platform::crashdump
