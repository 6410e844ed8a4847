/*
 * Holds an flock on one file for as long as the object keeps its descriptor open. acquire() opens
 * the file, checks it and locks it, and stores the descriptor only when all three succeeded.
 */
#include "app/application/SingleInstance.h"

#include "base/log/Logger.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

SingleInstance::~SingleInstance() {
    release();
}

bool SingleInstance::acquire(const std::string& folder) {
    // flock belongs to the open file, not to the process: a second open here would be refused by a
    // lock this object still held.
    release();
    const std::string path = folder + "/" + kFileName;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        LOG_ERROR("Cannot open the instance lock %s: %s", path.c_str(), std::strerror(errno));
        return false;
    }
    struct stat status {};
    // Checked through the descriptor, so the file examined is the very one that gets locked,
    // whatever happens to the path meanwhile.
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != geteuid()) {
        LOG_ERROR("The instance lock %s is not a file of our own", path.c_str());
        ::close(fd);
        return false;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    descriptor = fd;
    return true;
}

void SingleInstance::release() {
    if (descriptor < 0)
        return;
    ::close(descriptor); // closing drops the lock
    descriptor = -1;
}
