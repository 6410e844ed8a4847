#include "platform/files/OpenRegularFile.h"

#include "platform/files/FileDescriptor.h"

#include <fcntl.h>
#include <unistd.h>

namespace platform {

int openRegularFile(const std::string& path, struct stat* info) {
    // An O_PATH descriptor reaches no driver and no FIFO: the kind is known before anything opens.
    const FileDescriptor located(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (located.get() < 0 || ::fstat(located.get(), info) != 0 || !S_ISREG(info->st_mode))
        return -1;
    // Opened again through the descriptor: the very file examined, whatever the path names now.
    const std::string opened = "/proc/self/fd/" + std::to_string(located.get());
    const int fd = ::open(opened.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat again {};
    if (fd >= 0 &&
        (::fstat(fd, &again) != 0 || again.st_dev != info->st_dev || again.st_ino != info->st_ino)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace platform
