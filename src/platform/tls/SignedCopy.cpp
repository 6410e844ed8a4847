#include "platform/tls/SignedCopy.h"

#include "platform/files/FileDescriptor.h"
#include "platform/files/WriteAll.h"
#include "platform/tls/FileSignature.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace platform {

namespace {

// A regular file opened without blocking on a FIFO or device; -1 otherwise.
int openRegular(const std::string& path, struct stat* info) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0 && (::fstat(fd, info) != 0 || !S_ISREG(info->st_mode))) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool copyInto(int from, int to) {
    std::vector<char> block(65536);
    for (;;) {
        const ssize_t got = ::read(from, block.data(), block.size());
        if (got == 0)
            return true;
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 || !writeAll(to, block.data(), static_cast<size_t>(got)))
            return false;
    }
}

} // namespace

SignedCopy::Outcome SignedCopy::take(const std::string& file, const std::string& signatureFile,
                                     const std::string& publicKeyPem, const std::string& parent,
                                     const std::string& name) {
    discard();
    std::vector<uint8_t> signature;
    if (!readSignatureFile(signatureFile, &signature))
        return Outcome::NoSignature;
    std::string made = parent + "/upgrade-XXXXXX";
    if (::mkdtemp(made.data()) == nullptr)
        return Outcome::NoFolder;
    folder = made;
    const std::string taken = folder + "/" + name;
    struct stat info {};
    const FileDescriptor from(openRegular(file, &info));
    const FileDescriptor to(::open(taken.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
    if (from.get() < 0 || to.get() < 0 || !copyInto(from.get(), to.get()) || ::fsync(to.get()) != 0) {
        discard();
        return Outcome::NotCopied;
    }
    if (!verifyFileSignature(publicKeyPem, to.get(), signature)) {
        discard();
        return Outcome::NotSigned;
    }
    copy = taken;
    return Outcome::Taken;
}

void SignedCopy::discard() {
    if (!folder.empty()) {
        std::error_code error;
        std::filesystem::remove_all(folder, error);
    }
    folder.clear();
    copy.clear();
}

} // namespace platform
