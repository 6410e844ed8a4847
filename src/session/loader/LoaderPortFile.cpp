#include "session/loader/LoaderPortFile.h"

#include "platform/files/FileDescriptor.h"
#include "platform/files/NewPrivateFile.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace loader {

bool writePortFile(const std::string& path, uint16_t port) {
    const std::string fresh = path + "." + std::to_string(getpid());
    ::unlink(fresh.c_str());
    if (!platform::writeNewPrivateFile(fresh, std::to_string(port) + "\n"))
        return false;
    if (::rename(fresh.c_str(), path.c_str()) == 0)
        return true;
    const int error = errno;
    ::unlink(fresh.c_str());
    errno = error;
    return false;
}

std::optional<uint16_t> readPortFile(const std::string& path) {
    const platform::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat status {};
    if (file.get() < 0 || fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_uid != geteuid() || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return std::nullopt;
    char text[16] = {};
    const ssize_t got = ::read(file.get(), text, sizeof text - 1);
    if (got <= 0)
        return std::nullopt;
    unsigned long port = 0;
    ssize_t at = 0;
    for (; at < got && text[at] >= '0' && text[at] <= '9' && port <= 65535; ++at)
        port = port * 10 + static_cast<unsigned long>(text[at] - '0');
    if (at == 0 || port == 0 || port > 65535 || (at < got && text[at] != '\n'))
        return std::nullopt;
    return static_cast<uint16_t>(port);
}

} // namespace loader
