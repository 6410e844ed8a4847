#include "platform/AppendFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

std::FILE* openAppendFile(const std::string& path) {
    const int fd =
        ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0)
        return nullptr;
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    // Non-blocking only so that opening a FIFO planted at the path cannot hang us.
    fcntl(fd, F_SETFL, O_APPEND);
    std::FILE* stream = fdopen(fd, "a+");
    if (stream == nullptr) {
        ::close(fd);
        return nullptr;
    }
    if (std::fseek(stream, 0, SEEK_END) != 0) {
        std::fclose(stream);
        return nullptr;
    }
    return stream;
}

} // namespace platform
