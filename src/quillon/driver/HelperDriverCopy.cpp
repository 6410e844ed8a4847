/*
 * Builds the driver file in two stages. helper_install_verify writes the shipped image to a new
 * file beside the destination, comparing it with the staged file and hashing it in the same pass;
 * helper_install_copy later renames that file over the destination. The bytes written come from
 * the shipped image's descriptor, so a staged file that changes meanwhile can alter the verdict
 * but not the copy. Staying in one folder keeps both names on one file system, which rename needs.
 */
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

// Fills the block from the offset unless the file ends first; the bytes read, or -1 on an error.
ssize_t readBlock(int fd, uint8_t* into, size_t size, off_t offset) {
    // pread may return fewer bytes than asked, so the loop goes on until the block is full. A
    // short count therefore means end of file, which lets copyComparing compare the two counts
    // directly.
    size_t have = 0;
    while (have < size) {
        const ssize_t got = pread(fd, into + have, size - have, offset + static_cast<off_t>(have));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        have += static_cast<size_t>(got);
    }
    return static_cast<ssize_t>(have);
}

enum class Copied { Whole, Failed, Differs };

// Copies the shipped image, hashing what is copied, while the staging file must hold the same
// bytes block for block.
Copied copyComparing(int image, int staged, int to, platform::Md5Digest& digest) {
    platform::Md5 hash;
    std::vector<uint8_t> block(kBlockSize);
    std::vector<uint8_t> theirs(kBlockSize);
    uint64_t total = 0;
    for (off_t offset = 0;; offset += static_cast<off_t>(kBlockSize)) {
        const ssize_t got = readBlock(image, block.data(), block.size(), offset);
        const ssize_t other = readBlock(staged, theirs.data(), theirs.size(), offset);
        if (got < 0 || other < 0)
            return Copied::Failed;
        // A difference in length shows up as a difference in counts: a 70000-byte image against
        // 65536 staged bytes matches in the first block, then reads 4464 against 0 and differs.
        if (got != other || std::memcmp(block.data(), theirs.data(), static_cast<size_t>(got)) != 0)
            return Copied::Differs;
        if (got == 0)
            break;
        total += static_cast<uint64_t>(got);
        // The limit is applied to the bytes actually read and before they are written, so an image
        // that grew after helper_install_open_image measured it still stops here.
        if (total > HELPER_INSTALL_MAX_IMAGE || !hash.update(block.data(), static_cast<size_t>(got)) ||
            !platform::writeAll(to, block.data(), static_cast<size_t>(got)))
            return Copied::Failed;
    }
    // The data is flushed before the file can be renamed into place, so the destination's name
    // does not come to point at contents still waiting to be written.
    return hash.final(digest) && fsync(to) == 0 ? Copied::Whole : Copied::Failed;
}

} // namespace

int helper_install_destination(char out[HELPER_PATH_SIZE]) {
    const std::string folder = platform::Paths::driverFolder();
    struct stat info {};
    if (folder.empty() || stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return -1;
    // snprintf returns the length it needed, so a path that would have been cut short is refused.
    const int written = std::snprintf(out, HELPER_PATH_SIZE, "%s/%s", folder.c_str(), HELPER_DRIVER_FILE);
    return written > 0 && written < static_cast<int>(HELPER_PATH_SIZE) ? 0 : -1;
}

int helper_install_verify(const StagingFile& staging, int image, const uint8_t md5[16],
                          const char* destination, std::string* temporary) {
    std::string pattern = std::string(destination) + ".XXXXXX";
    // mkostemp replaces the X's in pattern itself, so pattern names the real file from here on. It
    // creates the file exclusively, with access for its owner alone.
    const int to = mkostemp(pattern.data(), O_CLOEXEC);
    if (to < 0) {
        LOG_AT(1, "INSTALL: COULD NOT CREATE THE COPY BESIDE THE DESTINATION (%d)", errno);
        return -1;
    }
    platform::Md5Digest digest{};
    const Copied copied = copyComparing(image, staging.fd, to, digest);
    // Closed before the verdict is examined, so no branch leaks the descriptor. The result counts
    // because some file systems report a write error only on close.
    const bool closed = close(to) == 0;
    if (copied == Copied::Differs)
        LOG_AT(1, "INSTALL: STAGED FILE IS NOT THE DRIVER IMAGE THIS SERVICE SHIPS (REFUSED)");
    else if (copied == Copied::Failed || !closed)
        LOG_AT(1, "INSTALL: COPY OF THE SHIPPED DRIVER IMAGE FAILED");
    else if (std::memcmp(digest.data(), md5, digest.size()) != 0) {
        LOG_AT(3, "INSTALL: CHECKSUM MISMATCH");
        LOG_AT(1, "INSTALL: CHECKSUM FAILED!");
    } else {
        LOG_AT(3, "INSTALL: CHECKSUM MATCH");
        *temporary = pattern;
        return 0;
    }
    std::remove(pattern.c_str());
    return -1;
}

int helper_install_copy(const char* temporary, const char* destination) {
    LOG_AT(3, "INSTALL: COPY DRIVER TO DESTINATION");
    LOG_AT(3, "  DST: %s", destination);
    LOG_AT(3, "  SRC: %s", temporary);
    // Read-only for everyone: the file is the driver's image, loaded and never written in place.
    if (chmod(temporary, 0444) != 0)
        LOG_AT(2, "INSTALL: FAILED TO SET FILE ATTRIBUTES %d", errno);
    // The rename replaces the name in one step, and a process that has the old file open keeps the
    // old contents. If chmod failed, the file goes in with the narrower mode from mkostemp.
    if (std::rename(temporary, destination) != 0) {
        LOG_AT(1, "INSTALL: FAILED TO COPY FILE");
        std::remove(temporary);
        return -1;
    }
    return 0;
}
