/*
 * Wraps a close-on-exec duplicate of standard error in a stream.
 */
#include "platform/system/Console.h"

#include <fcntl.h>
#include <unistd.h>

namespace platform {

std::FILE* Console::open() {
    const int fd = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return nullptr;
    std::FILE* stream = fdopen(fd, "w");
    // A failed fdopen leaves the descriptor open.
    if (stream == nullptr)
        ::close(fd);
    return stream;
}

} // namespace platform
