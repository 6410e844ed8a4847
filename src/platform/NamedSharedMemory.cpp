/*
 * Holds one POSIX shared memory object at a time: its descriptor, its mapping and its name. Call
 * create or open first, then map; create and open both begin with close, so an instance can be
 * used again. Each returns 0 or an error number.
 */
#include "platform/NamedSharedMemory.h"

#include "platform/SystemError.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

NamedSharedMemory::~NamedSharedMemory() {
    close();
}

uint32_t NamedSharedMemory::create(const std::string& name, size_t size, std::optional<uint32_t> owner) {
    close();
    descriptor = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (descriptor < 0)
        return lastError();
    // The name and the flag are set before the steps that can fail, so that close also unlinks a
    // half-made object.
    objectName = name;
    created = true;
    // The umask may only take bits away, but the mode is stated once more so nothing depends on it.
    const bool made = fchmod(descriptor, 0600) == 0 && ftruncate(descriptor, static_cast<off_t>(size)) == 0 &&
                      (!owner || fchown(descriptor, *owner, static_cast<gid_t>(-1)) == 0);
    if (!made) {
        // Taken before close, whose own system calls may overwrite errno.
        const uint32_t error = lastError();
        close();
        return error;
    }
    length = size;
    return 0;
}

uint32_t NamedSharedMemory::open(const std::string& name) {
    close();
    descriptor = shm_open(name.c_str(), O_RDWR, 0);
    if (descriptor < 0)
        return lastError();
    struct stat status {};
    if (fstat(descriptor, &status) != 0) {
        const uint32_t error = lastError();
        close();
        return error;
    }
    objectName = name;
    length = static_cast<size_t>(status.st_size);
    return 0;
}

uint32_t NamedSharedMemory::map() {
    if (descriptor < 0 || length == 0)
        return windowsErrorFromErrno(EINVAL);
    void* mapped = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, 0);
    if (mapped == MAP_FAILED)
        return lastError();
    view = static_cast<uint8_t*>(mapped);
    return 0;
}

// Unmapping needs the length, so it comes before the reset. Only the side that created the object
// unlinks its name; one that opened it leaves the name in place.
void NamedSharedMemory::close() {
    if (view != nullptr)
        munmap(view, length);
    view = nullptr;
    length = 0;
    if (descriptor >= 0)
        ::close(descriptor);
    descriptor = -1;
    if (created)
        shm_unlink(objectName.c_str());
    created = false;
    objectName.clear();
}

} // namespace platform
