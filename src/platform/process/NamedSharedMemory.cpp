/*
 * Holds one POSIX shared memory object through its descriptor, with an optional mapping on top.
 * create and open first close what was held, then set the descriptor and length that map relies
 * on; write and read go through the descriptor alone and need no mapping. Failures come back as
 * Windows error numbers, mostly from errno. The created flag decides whether close also removes
 * the name.
 */
#include "platform/process/NamedSharedMemory.h"

#include "platform/system/SystemError.h"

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
    // Set before the steps that can fail, so that close in the failure path removes the new name.
    // When shm_open itself fails, created stays false and a name made by someone else is left
    // alone.
    objectName = name;
    created = true;
    // The umask may only take bits away, but the mode is stated once more so nothing depends on it.
    const bool made = fchmod(descriptor, 0600) == 0 && ftruncate(descriptor, static_cast<off_t>(size)) == 0 &&
                      (!owner || fchown(descriptor, *owner, static_cast<gid_t>(-1)) == 0);
    if (!made) {
        // Read before close, whose own system calls may change errno.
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
    // The size at this moment; map and size() use it and do not follow a later resize.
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

uint32_t NamedSharedMemory::write(size_t offset, const void* bytes, size_t size) {
    const auto* from = static_cast<const uint8_t*>(bytes);
    size_t done = 0;
    while (done < size) {
        // A short write continues where it stopped: with size 10 and 4 bytes written, the next
        // call sends 6 bytes from from + 4 to offset + 4.
        const ssize_t wrote = pwrite(descriptor, from + done, size - done, static_cast<off_t>(offset + done));
        if (wrote < 0 && errno == EINTR)
            continue;
        // Zero bytes written sets no errno and would loop for ever, so it is reported as EIO.
        if (wrote <= 0)
            return wrote < 0 ? lastError() : windowsErrorFromErrno(EIO);
        done += static_cast<size_t>(wrote);
    }
    return 0;
}

uint32_t NamedSharedMemory::read(void* buffer, size_t size) {
    constexpr uint32_t kFileInvalid = 1006; // ERROR_FILE_INVALID: changed from outside
    struct stat status {};
    if (fstat(descriptor, &status) != 0)
        return lastError();
    // Compared with the size asked for now, not with length, which may be out of date.
    if (static_cast<size_t>(status.st_size) < size)
        return kFileInvalid;
    auto* to = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < size) {
        const ssize_t got = pread(descriptor, to + done, size - done, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return lastError();
        if (got == 0)
            return kFileInvalid; // cut after the size was read
        done += static_cast<size_t>(got);
    }
    return 0;
}

void NamedSharedMemory::close() {
    // Must come before length is reset, as munmap needs the length that was mapped.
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
