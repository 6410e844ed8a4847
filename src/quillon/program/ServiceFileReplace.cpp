/*
 * Replaces a file by building the complete new one beside it and renaming it into place.
 * service_replace_file opens the source, creates a uniquely named temporary file, gives it owners
 * and mode through takeOver, and lets fill copy, flush and close it before the rename. The helpers
 * report failure through errno, which is why it is saved around calls that could overwrite it.
 */
#include "quillon/program/ServiceFileReplace.h"

#include "platform/system/SystemError.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Copies until read reports the end of the file. A short write continues at block + done, and a
// call interrupted by a signal is repeated.
bool copyAll(int from, int to) {
    char block[65536];
    for (;;) {
        const ssize_t got = read(from, block, sizeof block);
        if (got == 0)
            return true;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = write(to, block + done, static_cast<size_t>(got - done));
            if (put < 0 && errno != EINTR)
                return false;
            done += put > 0 ? put : 0;
        }
    }
}

// The new file's mode and owners: the destination's, or a program of root's.
void takeOver(int fd, const char* destination) {
    struct stat old {};
    if (stat(destination, &old) == 0 && S_ISREG(old.st_mode)) {
        (void)!fchown(fd, old.st_uid, old.st_gid);
        // The mode is set after the owner because a change of owner can clear the set-user-ID and
        // set-group-ID bits. The mask 07777 keeps the permission bits and drops the file type.
        fchmod(fd, old.st_mode & 07777);
    } else {
        (void)!fchown(fd, 0, 0);
        fchmod(fd, 0755);
    }
}

uint32_t failure(const std::string& temporary) {
    // Read before unlink, which could change errno; EIO stands in when no error is recorded, so a
    // failure never returns 0.
    const uint32_t error = platform::lastError();
    if (!temporary.empty())
        unlink(temporary.c_str());
    return error != 0 ? error : platform::windowsErrorFromErrno(EIO);
}

// Copies into the new file and closes it; false with errno set when a step failed.
bool fill(int from, int to) {
    const bool written = copyAll(from, to) && fsync(to) == 0;
    const int error = errno;
    // A late write error shows at the close.
    const bool closed = close(to) == 0;
    if (!written)
        errno = error;
    return written && closed;
}

} // namespace

uint32_t service_replace_file(const char* source, const char* destination) {
    const int from = open(source, O_RDONLY | O_CLOEXEC);
    if (from < 0)
        return failure("");
    const std::string target(destination);
    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    // The temporary file shares the destination's folder because rename cannot cross file systems.
    // For "/opt/q/quillon" the folder is "/opt/q", for "/quillon" it is "/", and for a bare
    // "quillon" it is ".".
    std::string temporary = folder + "/.quillon-upgrade-XXXXXX";
    const int to = mkostemp(temporary.data(), O_CLOEXEC);
    if (to < 0) {
        const uint32_t error = failure("");
        close(from);
        return error;
    }
    takeOver(to, destination);
    const bool filled = fill(from, to);
    // Closing the source may change errno, while failure still has to report the error left by
    // fill.
    const int error = errno;
    close(from);
    errno = error;
    if (!filled || rename(temporary.c_str(), destination) != 0)
        return failure(temporary);
    return 0;
}
