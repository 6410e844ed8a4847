#include "platform/files/NewPrivateFile.h"

#include "platform/files/WriteAll.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

bool writeNewPrivateFile(const std::string& path, const std::string& contents) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // The mode given to open is narrowed by the umask only, never widened; make it exact.
    bool written = fchmod(fd, 0600) == 0 && writeAll(fd, contents.data(), contents.size());
    int error = errno;
    if (::close(fd) != 0 && written) {
        written = false;
        error = errno;
    }
    if (!written) {
        ::unlink(path.c_str());
        errno = error;
    }
    return written;
}

} // namespace platform
