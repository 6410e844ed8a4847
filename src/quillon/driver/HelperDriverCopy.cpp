#include "base/log/Logger.h"
#include "platform/files/Paths.h"
#include "platform/files/WriteAll.h"
#include "platform/tls/Crypto.h"
#include "quillon/driver/HelperDriver.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {

constexpr size_t kBlockSize = 65536;

// A read at the offset, tried again when a signal cut it short.
ssize_t readAt(int fd, uint8_t* into, size_t size, off_t offset) {
    ssize_t got = 0;
    do
        got = pread(fd, into, size, offset);
    while (got < 0 && errno == EINTR);
    return got;
}

// Copies from the start of the staging file, hashing what is copied; false on any read or write
// error, or when the file grew past the bound since it was opened.
bool copyHashing(int from, int to, platform::Md5Digest& digest) {
    platform::Md5 hash;
    std::vector<uint8_t> block(kBlockSize);
    uint64_t total = 0;
    ssize_t got = 0;
    for (off_t offset = 0; (got = readAt(from, block.data(), block.size(), offset)) > 0; offset += got) {
        total += static_cast<uint64_t>(got);
        if (total > HELPER_INSTALL_MAX_IMAGE || !hash.update(block.data(), static_cast<size_t>(got)) ||
            !platform::writeAll(to, block.data(), static_cast<size_t>(got)))
            return false;
    }
    if (got < 0)
        return false;
    return hash.final(digest) && fsync(to) == 0;
}

} // namespace

int helper_install_destination(char out[HELPER_PATH_SIZE]) {
    const std::string folder = platform::Paths::driverFolder();
    struct stat info {};
    if (folder.empty() || stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return -1;
    const int written = std::snprintf(out, HELPER_PATH_SIZE, "%s/%s", folder.c_str(), HELPER_DRIVER_FILE);
    return written > 0 && written < static_cast<int>(HELPER_PATH_SIZE) ? 0 : -1;
}

int helper_install_verify(const StagingFile& staging, const uint8_t md5[16], const char* destination,
                          std::string* temporary) {
    std::string pattern = std::string(destination) + ".XXXXXX";
    const int to = mkostemp(pattern.data(), O_CLOEXEC);
    if (to < 0) {
        LOG_AT(3, "INSTALL: CHECKSUM ERROR");
        LOG_AT(1, "INSTALL: CHECKSUM FAILED!");
        return -1;
    }
    platform::Md5Digest digest{};
    const bool copied = copyHashing(staging.fd, to, digest);
    const bool closed = close(to) == 0;
    if (!copied || !closed)
        LOG_AT(3, "INSTALL: CHECKSUM ERROR");
    else if (std::memcmp(digest.data(), md5, digest.size()) != 0)
        LOG_AT(3, "INSTALL: CHECKSUM MISMATCH");
    else {
        LOG_AT(3, "INSTALL: CHECKSUM MATCH");
        *temporary = pattern;
        return 0;
    }
    std::remove(pattern.c_str());
    LOG_AT(1, "INSTALL: CHECKSUM FAILED!");
    return -1;
}

int helper_install_copy(const char* temporary, const char* destination) {
    LOG_AT(3, "INSTALL: COPY DRIVER TO DESTINATION");
    LOG_AT(3, "  DST: %s", destination);
    LOG_AT(3, "  SRC: %s", temporary);
    // Read-only for everyone: the file is the driver's image, loaded and never written in place.
    if (chmod(temporary, 0444) != 0)
        LOG_AT(2, "INSTALL: FAILED TO SET FILE ATTRIBUTES %d", errno);
    if (std::rename(temporary, destination) != 0) {
        LOG_AT(1, "INSTALL: FAILED TO COPY FILE");
        std::remove(temporary);
        return -1;
    }
    return 0;
}
