#include "base/Logger.h"
#include "platform/Crypto.h"
#include "platform/SecureWipe.h"
#include "quillon/util/HelperUtils.h"
#include "quillon/util/QuillonSettings.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

const char* const HELPER_DEFAULT_SECRET = "ABCDEFGHIJKLMNOPQRST";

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

// Reads the file; with owner checks, a file another user could have written is refused.
// 1 read, 0 missing, -1 refused.
int readSecretFile(const std::string& path, bool checkOwner, uint8_t secret[HELPER_SECRET_SIZE]) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return errno == ENOENT ? 0 : -1;
    struct stat status {};
    char text[64];
    ssize_t got = -1;
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
        (!checkOwner ||
         ((status.st_uid == 0 || status.st_uid == geteuid()) && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0)))
        got = read(fd, text, sizeof text);
    close(fd);
    const bool parsed = got > 0 && parseSecret(text, static_cast<size_t>(got), secret);
    platform::secureWipe(text, sizeof text);
    return parsed ? 1 : -1;
}

} // namespace

bool helper_util_read_secret(const std::string& path, uint8_t secret[HELPER_SECRET_SIZE]) {
    const int found = readSecretFile(path, false, secret);
    if (found == 0)
        std::memcpy(secret, HELPER_DEFAULT_SECRET, HELPER_SECRET_SIZE);
    return found >= 0;
}

bool helper_util_load_secret(uint8_t secret[HELPER_SECRET_SIZE]) {
    std::string path = quillon_settings().secretFile;
    if (path.empty())
        path = quillon_default_secret_file();
    const int found = readSecretFile(path, true, secret);
    if (found < 0) {
        LOG_ERROR("UTIL: REFUSED SECRET FILE %s", path.c_str());
        return false;
    }
    if (found == 0)
        std::memcpy(secret, HELPER_DEFAULT_SECRET, HELPER_SECRET_SIZE);
    return true;
}

int helper_util_check_secret(const uint8_t nonce[HELPER_NONCE_SIZE], const uint8_t answer[20]) {
    uint8_t secret[HELPER_SECRET_SIZE];
    if (!helper_util_load_secret(secret))
        return -1;
    platform::Sha1Digest digest{};
    const bool made = platform::sha1({{nonce, HELPER_NONCE_SIZE}, {secret, HELPER_SECRET_SIZE}}, digest);
    platform::secureWipe(secret, sizeof secret);
    if (!made) {
        LOG_DEBUG("FAILED TO GET DIGEST");
        return -1;
    }
    // Compared in full whatever differs first, so the time says nothing about the secret.
    uint8_t difference = 0;
    for (size_t index = 0; index < digest.size(); ++index)
        difference |= static_cast<uint8_t>(digest[index] ^ answer[index]);
    if (difference != 0) {
        LOG_DEBUG("CHECKSUM MISSMATCH");
        return -1;
    }
    return 0;
}
