#pragma once

#include <cstddef>
#include <cstdint>

struct iovec;

namespace platform {

// A first-in first-out store of bytes in a file that has no name: it is made in the user's private
// temp folder (Paths::privateTempFolder), 0600, and unlinked at once (or made without a name at
// all), so nobody else can open it and it goes with its descriptor. The space of bytes taken back
// out is given back to the file system as it goes. Used by one thread at a time.
class SpillFile {
public:
    SpillFile() = default;
    ~SpillFile();
    SpillFile(const SpillFile&) = delete;
    SpillFile& operator=(const SpillFile&) = delete;

    // Appends all of the bytes, making the file on first use; false with error (a Windows error
    // number) when it could not be made or written, keeping what it held before.
    bool append(const uint8_t* data, size_t size, uint32_t& error);
    // As append, for pieces one after the other: all of them or, on failure, none.
    bool append(const iovec* pieces, size_t count, uint32_t& error);
    // Takes up to size bytes from the front into out; the count (0 when empty), -1 with error.
    int64_t take(uint8_t* out, size_t size, uint32_t& error);
    // The last size bytes taken go back to the front, as if never taken; false when they are no
    // longer in the file (it emptied since, or more than kPutBackBytes).
    bool putBack(uint64_t size);
    uint64_t size() const { return end - start; }
    // What putBack can always restore of the last take.
    static constexpr uint64_t kPutBackBytes = 256 * 1024;
    // Drops every byte and the file.
    void clear();

private:
    bool open(uint32_t& error);
    bool writeAt(uint64_t offset, const uint8_t* data, size_t size, uint32_t& error);
    void releaseTaken();

    int fd = -1;
    uint64_t start = 0;    // offset of the first byte not taken
    uint64_t end = 0;      // offset behind the last byte appended
    uint64_t released = 0; // space before this offset is given back
};

} // namespace platform
