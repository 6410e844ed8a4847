/*
 * Finds the user's base folders, makes missing folders and replaces files in one step. New content
 * goes to a temporary file beside the target, since rename works only within one file system, and
 * is flushed with fsync before the rename puts it under the final name. A failed write leaves its
 * cause in errno.
 */
#include "app/settings/desktop/WholeFile.h"

#include "platform/files/WriteAll.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string homeFolder() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/')
        return home;
    const passwd* entry = getpwuid(getuid());
    return entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : "";
}

std::string xdgFolder(const char* variable, const char* below) {
    const char* value = std::getenv(variable);
    if (value != nullptr && value[0] == '/')
        return value;
    const std::string home = homeFolder();
    return home.empty() ? "" : home + below;
}

std::string temporaryName(const std::string& path) {
    // One generator per thread, so concurrent writers need no lock.
    static thread_local std::mt19937_64 random{std::random_device{}()};
    return path + ".tmp" + std::to_string(random() % 1000000000);
}

} // namespace

bool writeWholeFile(const std::string& path, const std::string& contents, mode_t mode) {
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temporary = temporaryName(path);
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        // Only a name already taken is worth another try, 16 at most; other errors would come back
        // for a new name too.
        if (fd < 0 && errno != EEXIST)
            return false;
    }
    if (fd < 0)
        return false;
    // A set-group-id program's files would be its group's: the user's own group takes them, or
    // where he may not give them that one, the mode gives the group nothing.
    if (::getegid() != ::getgid() && ::fchown(fd, static_cast<uid_t>(-1), ::getgid()) != 0)
        mode &= ~static_cast<mode_t>(S_IRWXG);
    // The file was created as 0600 and gets its final mode only after its group is settled above.
    bool written = ::fchmod(fd, mode) == 0 && platform::writeAll(fd, contents.data(), contents.size()) &&
                   ::fsync(fd) == 0;
    // close and unlink may overwrite errno, so the cause is saved around them.
    const int error = errno;
    written = ::close(fd) == 0 && written;
    if (written && ::rename(temporary.c_str(), path.c_str()) == 0)
        return true;
    const int failure = written ? errno : error;
    ::unlink(temporary.c_str());
    errno = failure;
    return false;
}

bool makeFolders(const std::string& path) {
    struct stat status {};
    if (path.empty())
        return false;
    if (::stat(path.c_str(), &status) == 0)
        return S_ISDIR(status.st_mode);
    const std::string::size_type slash = path.find_last_of('/');
    // For "/a/b" with neither there, the inner call gets "/a", whose slash at 0 ends the
    // recursion; "/a" is made first, then "/a/b".
    if (slash != std::string::npos && slash > 0 && !makeFolders(path.substr(0, slash)))
        return false;
    return ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

std::string xdgConfigHome() {
    return xdgFolder("XDG_CONFIG_HOME", "/.config");
}

std::string xdgDataHome() {
    return xdgFolder("XDG_DATA_HOME", "/.local/share");
}
