/*
 * Replaces the installed program by writing a sibling file and renaming it over the old name. The
 * path is checked first; a descriptor on the old file then supplies its type, mode and owner, and
 * the same descriptor serves to wait until no other process executes that file. Only after that is
 * the source copied, given owner and mode, flushed and renamed. Failures of these steps leave as
 * one Ezo code, with errno translated into a Windows error's text.
 */
#include "sysint/update/ProgramReplacement.h"

#include "base/ezo/Ezo.h"
#include "base/text/SystemErrorText.h"
#include "platform/files/FileDescriptor.h"
#include "platform/files/Paths.h"
#include "platform/system/SystemError.h"
#include "sysint/update/UpdateErrors.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uint32_t kErrorAccessDenied = 5;

[[noreturn]] void fail(uint32_t windowsError) {
    throw Ezo(sysint::kCannotReplaceClient, "CopyFile", systemErrorText(windowsError));
}

[[noreturn]] void failWithErrno(int error) {
    fail(platform::windowsErrorFromErrno(error));
}

using Descriptor = platform::FileDescriptor;

// A write may take fewer bytes than offered, so the rest is offered again: of 65536 bytes with
// 4096 written, 61440 remain.
bool writeAll(int fd, const char* data, ssize_t length) {
    while (length > 0) {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(length));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        length -= written;
    }
    return true;
}

bool copyBytes(int from, int to) {
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(from, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        if (!writeAll(to, buffer, got))
            return false;
    }
}

// Whether this process runs the file: the installed program replacing itself through the service.
// Its image stays its own when the name is renamed over, so it need not wait for itself.
bool executedHere(const struct stat& file) {
    struct stat self {};
    // Device and inode identify the file itself, so the answer does not depend on the path by
    // which it was started.
    return ::stat("/proc/self/exe", &self) == 0 && self.st_dev == file.st_dev && self.st_ino == file.st_ino;
}

// The target opened for writing proves that no process executes it any more (ETXTBSY until then);
// opened through the descriptor already checked, it is the same file.
void waitUntilNotExecuted(int target, const std::function<void(uint32_t)>& pause) {
    const std::string self = "/proc/self/fd/" + std::to_string(target);
    // Attempts run from 0 to 15: up to 16 opens with 15 pauses of 500 ms, about 7.5 seconds,
    // before ETXTBSY is reported. Another error ends the wait at once.
    for (int attempt = 0;; ++attempt) {
        const int writable = ::open(self.c_str(), O_WRONLY | O_CLOEXEC);
        if (writable >= 0) {
            ::close(writable);
            return;
        }
        if (errno != ETXTBSY || attempt == ProgramReplacement::kRetries)
            failWithErrno(errno);
        pause(ProgramReplacement::kRetryPauseMs);
    }
}

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    // "Ambrel" gives ".", "/Ambrel" gives "/" and "/opt/a/Ambrel" gives "/opt/a".
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

void ProgramReplacement::replace(const std::string& source, const std::string& target,
                                 const std::function<void(uint32_t)>& pause) {
    checkTarget(target);
    // O_NOFOLLOW makes a link as the last path component fail, and O_NONBLOCK keeps the open from
    // hanging on a FIFO before the regular-file check can reject it.
    const Descriptor old(::open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat info {};
    if (old.get() < 0)
        failWithErrno(errno);
    if (::fstat(old.get(), &info) != 0)
        failWithErrno(errno);
    if (!S_ISREG(info.st_mode))
        fail(kErrorAccessDenied);
    // Windows' read-only attribute is the owner's missing write bit here.
    if ((info.st_mode & S_IWUSR) == 0 && info.st_uid == ::geteuid())
        ::fchmod(old.get(), info.st_mode | S_IWUSR);
    if (!executedHere(info))
        waitUntilNotExecuted(old.get(), pause);

    const Descriptor from(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (from.get() < 0)
        failWithErrno(errno);
    // The temporary file lies in the target's folder because rename is atomic only within one file
    // system. mkostemp writes the chosen name into this string, which the rename and unlink below
    // then use.
    std::string temporary = folderOf(target) + "/.ambrel-update-XXXXXX";
    const Descriptor to(::mkostemp(temporary.data(), O_CLOEXEC));
    if (to.get() < 0)
        failWithErrno(errno);
    // Only root hands the file to the old owner; for other users it stays their own.
    const bool owned = ::geteuid() != 0 || ::fchown(to.get(), info.st_uid, info.st_gid) == 0;
    // The mode follows the owner because a change of owner can clear the set-id bits, and the
    // flush precedes the rename so that the name does not point to bytes still unwritten.
    if (!owned || !copyBytes(from.get(), to.get()) || ::fchmod(to.get(), info.st_mode & 07777) != 0 ||
        ::fsync(to.get()) != 0 || ::rename(temporary.c_str(), target.c_str()) != 0) {
        // Saved first, since unlink may overwrite errno.
        const int error = errno;
        ::unlink(temporary.c_str());
        failWithErrno(error);
    }
}

void ProgramReplacement::checkTarget(const std::string& target) {
    // An empty target is refused separately, as it would otherwise match an empty installed path.
    if (target.empty() || target != platform::Paths::installedProgram())
        fail(kErrorAccessDenied);
}
