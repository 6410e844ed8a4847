#pragma once

#include <cstdint>
#include <string>

// What the archive says about its current entry.
struct UnzipEntryInfo {
    // As stored, with "\" turned into "/": both separate folders in the archives the launcher gets.
    std::string name;
    std::string comment;  // at most 255 characters
    uint32_t version = 0; // "made by": the high byte names the system (3 for Unix)
    uint32_t versionNeeded = 0;
    uint32_t flags = 0;
    uint32_t method = 0;
    uint32_t dosDate = 0; // DOS date in the high half, DOS time in the low half
    uint32_t crc = 0;
    uint64_t compressedSize = 0;
    uint64_t uncompressedSize = 0;
    uint32_t externalAttributes = 0;
    // The name ends with a separator.
    bool folder = false;

    bool encrypted() const { return (flags & 1) != 0; }
    // The Unix file type bits an archive made on Unix carries (S_IFLNK for a link), else 0.
    uint32_t unixType() const { return (version >> 8) == 3 ? externalAttributes >> 16 & 0170000 : 0; }
};
