#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// A named block of memory other processes can open, in place of a named Windows file mapping: a
// POSIX shared memory object ("/name" under /dev/shm). The creator removes the name when it
// closes; the memory itself is not wiped here (the caller knows what it held).
class NamedSharedMemory {
public:
    NamedSharedMemory() = default;
    ~NamedSharedMemory();
    NamedSharedMemory(const NamedSharedMemory&) = delete;
    NamedSharedMemory& operator=(const NamedSharedMemory&) = delete;

    // Creates the name, which must not exist yet (183 when it does), with mode 0600 and size zero
    // bytes, then gives it to owner when set (which needs root). 0 or the Windows error.
    uint32_t create(const std::string& name, size_t size, std::optional<uint32_t> owner);
    // Opens an existing name for reading and writing. 0 or the Windows error.
    uint32_t open(const std::string& name);
    // Maps the whole object, created or opened. 0 or the Windows error.
    uint32_t map();
    // Copies in and out through the descriptor, never through a mapping: the object's owner may
    // shrink it at any time, and touching a mapping beyond the new end kills the process (SIGBUS).
    // write extends what was cut; read fails with 1006 when the object is shorter than size.
    uint32_t write(size_t offset, const void* bytes, size_t size);
    uint32_t read(void* buffer, size_t size);
    uint8_t* data() const { return view; }
    size_t size() const { return length; }
    // Unmaps and closes what is open; the creator also removes the name.
    void close();

private:
    std::string objectName;
    int descriptor = -1;
    uint8_t* view = nullptr;
    size_t length = 0;
    bool created = false;
};

} // namespace platform
