#include "platform/files/SpillFile.h"

#include "platform/files/Paths.h"
#include "platform/system/SystemError.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace platform {

namespace {

// Space of taken bytes is punched out in steps of this size (a system call per step, not per take).
constexpr uint64_t kReleaseStep = 1 << 20;

// A nameless file in folder, or -1 with errno.
int openNameless(const std::string& folder) {
    int made = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (made < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // A file system without nameless files: a fresh name, removed at once.
        std::string path = folder + "/spill-XXXXXX";
        made = ::mkostemp(path.data(), O_CLOEXEC);
        if (made >= 0)
            ::unlink(path.c_str());
    }
    return made;
}

} // namespace

SpillFile::~SpillFile() {
    clear();
}

bool SpillFile::open(uint32_t& error) {
    // On disk first; the runtime folder (memory) only when the cache folder cannot be had.
    error = windowsErrorFromErrno(EACCES); // not ours, or open to others: never written to
    for (std::string (*folder)() : {&Paths::privateSpillFolder, &Paths::privateTempFolder}) {
        std::string path;
        try {
            path = folder();
        } catch (const std::exception&) {
            continue;
        }
        const int made = openNameless(path);
        if (made < 0) {
            error = lastError();
            continue;
        }
        // The mode given to open is narrowed by the umask only; make it exact.
        ::fchmod(made, 0600);
        fd = made;
        return true;
    }
    return false;
}

bool SpillFile::append(const uint8_t* data, size_t size, uint32_t& error) {
    const iovec piece{const_cast<uint8_t*>(data), size};
    return append(&piece, 1, error);
}

bool SpillFile::append(const iovec* pieces, size_t count, uint32_t& error) {
    if (fd < 0 && !open(error))
        return false;
    uint64_t at = end;
    for (size_t i = 0; i < count; ++i) {
        // What was written lies behind end until all of it is: overwritten or dropped later.
        if (!writeAt(at, static_cast<const uint8_t*>(pieces[i].iov_base), pieces[i].iov_len, error))
            return false;
        at += pieces[i].iov_len;
    }
    end = at;
    return true;
}

bool SpillFile::writeAt(uint64_t offset, const uint8_t* data, size_t size, uint32_t& error) {
    size_t written = 0;
    while (written < size) {
        const ssize_t n = ::pwrite(fd, data + written, size - written, static_cast<off_t>(offset + written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = n < 0 ? lastError() : windowsErrorFromErrno(ENOSPC);
            return false;
        }
        written += static_cast<size_t>(n);
    }
    return true;
}

int64_t SpillFile::take(uint8_t* out, size_t size, uint32_t& error) {
    const uint64_t wanted = std::min<uint64_t>(size, end - start);
    size_t got = 0;
    while (got < wanted) {
        const ssize_t n = ::pread(fd, out + got, wanted - got, static_cast<off_t>(start + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = n < 0 ? lastError() : windowsErrorFromErrno(EIO);
            return -1;
        }
        got += static_cast<size_t>(n);
    }
    start += got;
    releaseTaken();
    return static_cast<int64_t>(got);
}

void SpillFile::releaseTaken() {
    if (start == end) {
        // Empty: the next bytes start at the front again.
        if (::ftruncate(fd, 0) == 0)
            start = end = released = 0;
        return;
    }
    // The bytes just taken stay, so that they can be put back.
    const uint64_t upTo = (start > kPutBackBytes ? start - kPutBackBytes : 0) / kReleaseStep * kReleaseStep;
    if (upTo <= released)
        return;
    // Best effort: a file system that cannot punch keeps the space until the file empties.
    ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(released),
                static_cast<off_t>(upTo - released));
    released = upTo;
}

bool SpillFile::putBack(uint64_t size) {
    if (fd < 0 || start == end || size > kPutBackBytes || size > start - released)
        return false;
    start -= size;
    return true;
}

void SpillFile::clear() {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
    start = end = released = 0;
}

} // namespace platform
