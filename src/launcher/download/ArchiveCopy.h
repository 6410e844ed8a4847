#pragma once

#include "platform/tls/Crypto.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// An archive's bytes in a memory file of this process, hashed as they are added. Sealed, the copy
// can no longer change (not even by another process of the user), so what is unpacked is exactly
// what was hashed and compared with the signed digest.
class ArchiveCopy {
public:
    // No archive of the check program comes near this; a larger body is refused, so memory stays
    // bounded.
    static constexpr uint64_t kLargestArchive = 64ull << 20;

    ArchiveCopy();
    ~ArchiveCopy();
    ArchiveCopy(const ArchiveCopy&) = delete;
    ArchiveCopy& operator=(const ArchiveCopy&) = delete;

    // False past kLargestArchive, after sealing, or when the copy could not be written.
    bool append(const char* data, size_t size);
    // Ends the copy; the MD5 of all its bytes, none when anything failed.
    std::optional<platform::Md5Digest> seal();

    bool sealed() const { return isSealed; }
    uint64_t size() const { return length; }
    // A name that opens this copy (for readers that take a path); "" before sealing.
    std::string path() const;
    // The copy's descriptor, for reading it from the start with pread.
    int descriptor() const { return fd; }

private:
    int fd = -1;
    uint64_t length = 0;
    bool failed = false;
    bool isSealed = false;
    platform::Md5 md5;
};
