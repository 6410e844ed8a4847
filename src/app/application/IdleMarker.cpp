/*
 * Keeps a marker file in place from create() to remove() or destruction; a non-empty path records
 * that it was made.
 */
#include "app/application/IdleMarker.h"

#include <fcntl.h>
#include <unistd.h>

IdleMarker::~IdleMarker() {
    remove();
}

bool IdleMarker::create(const std::string& folder) {
    if (created())
        return true;
    const std::string file = folder + "/" + kName;
    // Without O_EXCL, a marker left by a crashed run is simply taken over; O_NOFOLLOW makes a
    // symbolic link fail.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    path = file;
    return true;
}

void IdleMarker::remove() {
    if (!created())
        return;
    ::unlink(path.c_str());
    path.clear();
}
