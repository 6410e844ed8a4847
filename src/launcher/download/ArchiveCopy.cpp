/*
 * Collects an archive in an anonymous memory file, hashing each piece as it is added, until seal
 * fixes the bytes and gives their MD5. Any failure is remembered, so later appends and a later
 * seal fail too.
 */
#include "launcher/download/ArchiveCopy.h"

#include "platform/files/WriteAll.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

ArchiveCopy::ArchiveCopy() : fd(::memfd_create("archive", MFD_CLOEXEC | MFD_ALLOW_SEALING)) {
    failed = fd < 0 || !md5.init();
}

ArchiveCopy::~ArchiveCopy() {
    if (fd >= 0)
        ::close(fd);
}

bool ArchiveCopy::append(const char* data, size_t size) {
    // The subtraction cannot wrap, as length stays within the limit: with 60 MiB held, a piece of
    // 5 MiB is refused because only 4 are left.
    if (failed || isSealed || size > kLargestArchive - length) {
        failed = true;
        return false;
    }
    failed = !md5.update(data, size) || !platform::writeAll(fd, data, size);
    length += size;
    return !failed;
}

std::optional<platform::Md5Digest> ArchiveCopy::seal() {
    platform::Md5Digest digest{};
    if (failed || isSealed || !md5.final(digest) ||
        ::fcntl(fd, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) != 0) {
        failed = true;
        return std::nullopt;
    }
    isSealed = true;
    return digest;
}

std::string ArchiveCopy::path() const {
    // The name works only inside this process and while this object lives.
    return isSealed ? "/proc/self/fd/" + std::to_string(fd) : "";
}
