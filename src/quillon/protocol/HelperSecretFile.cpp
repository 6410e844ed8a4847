#include "quillon/protocol/HelperSecretFile.h"

#include "platform/files/Paths.h"
#include "platform/files/SecureWipe.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The file's first 20 bytes must be letters; one line end may follow, nothing else.
bool parseSecret(const char* text, size_t size, uint8_t secret[HELPER_SECRET_SIZE]) {
    size_t used = HELPER_SECRET_SIZE;
    if (size > used && text[used] == '\r')
        ++used;
    if (size > used && text[used] == '\n')
        ++used;
    if (size < HELPER_SECRET_SIZE || size != used)
        return false;
    for (size_t index = 0; index < HELPER_SECRET_SIZE; ++index) {
        if (!std::isalpha(static_cast<unsigned char>(text[index])))
            return false;
    }
    std::memcpy(secret, text, HELPER_SECRET_SIZE);
    return true;
}

bool trustedOwner(uid_t owner, HelperSecretOwner rule) {
    return owner == 0 || (rule == HelperSecretOwner::RootOrSelf && owner == geteuid());
}

// Why the opened file may not hold the secret; "" when it may.
std::string refusalOf(int fd, HelperSecretOwner rule) {
    struct stat status {};
    if (fstat(fd, &status) != 0)
        return std::string("cannot be examined: ") + std::strerror(errno);
    if (!S_ISREG(status.st_mode))
        return "not a regular file";
    if (!trustedOwner(status.st_uid, rule))
        return "owned by uid " + std::to_string(status.st_uid);
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return "writable by group or others";
    return "";
}

} // namespace

std::string quillon_default_secret_file() {
    return platform::Paths::stateFolder() + "/quillon.secret";
}

std::string helper_secret_file_path(const std::string& named) {
    return named.empty() ? quillon_default_secret_file() : named;
}

int helper_util_read_secret_file(const std::string& path, HelperSecretOwner rule,
                                 uint8_t secret[HELPER_SECRET_SIZE], std::string* why) {
    // O_NOFOLLOW: whoever may change a link must not choose the file. O_NONBLOCK: a FIFO put in
    // its place is refused below instead of holding the open. The checks look at the opened file
    // itself, so it cannot be swapped after them.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT)
            return 0;
        *why = errno == ELOOP ? std::string("a symbolic link")
                              : std::string("cannot be opened: ") + std::strerror(errno);
        return -1;
    }
    *why = refusalOf(fd, rule);
    char text[64];
    ssize_t got = -1;
    if (why->empty())
        got = read(fd, text, sizeof text);
    close(fd);
    const bool parsed = got > 0 && parseSecret(text, static_cast<size_t>(got), secret);
    platform::secureWipe(text, sizeof text);
    if (!parsed && why->empty())
        *why = "does not hold 20 letters";
    return parsed ? 1 : -1;
}
