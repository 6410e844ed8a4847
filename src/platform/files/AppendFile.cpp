#include "platform/files/AppendFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

std::FILE* openAppendFile(const std::string& path) {
    const int fd =
        ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0)
        return nullptr;
    // A file someone else made (in a shared folder, say) would let its owner read what we append,
    // and a second name of one file could be anyone's file: only our own file with one name is used.
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid() || info.st_nlink != 1) {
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
