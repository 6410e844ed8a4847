/*
 * Reads a small signature file into memory and checks such a signature against an open file, which
 * is fed to a SignatureCheck in blocks.
 */
#include "platform/tls/FileSignature.h"

#include "platform/files/FileDescriptor.h"
#include "platform/files/OpenRegularFile.h"
#include "platform/tls/SignatureCheck.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace platform {

bool readSignatureFile(const std::string& path, std::vector<uint8_t>* out) {
    struct stat info {};
    const FileDescriptor fd(openRegularFile(path, &info));
    // A negative size turns into a huge unsigned value and is refused too. A read shorter than the
    // size found at opening counts as failure.
    return fd.get() >= 0 && static_cast<uint64_t>(info.st_size) <= kMaxSignatureBytes &&
           (out->resize(static_cast<size_t>(info.st_size)),
            ::pread(fd.get(), out->data(), out->size(), 0) == static_cast<ssize_t>(out->size()));
}

bool verifyFileSignature(const std::string& publicKeyPem, int fd, const std::vector<uint8_t>& signature) {
    SignatureCheck check(publicKeyPem);
    std::vector<uint8_t> block(65536);
    off_t offset = 0;
    ssize_t got = 0;
    // pread takes its own offset, so the check starts at byte 0 wherever the descriptor stands and
    // leaves its position unchanged.
    while ((got = pread(fd, block.data(), block.size(), offset)) != 0) {
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (!check.update(block.data(), static_cast<size_t>(got)))
            return false;
        offset += got;
    }
    return check.holds(signature);
}

} // namespace platform
