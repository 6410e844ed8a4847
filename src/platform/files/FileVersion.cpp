#include "platform/files/FileVersion.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>

namespace platform {
namespace {

// "a.b.c.d" with each part at most largest; the text ends at the NUL (or the end of what was read).
bool parseVersion(const std::string& text, uint32_t largest, VersionStamp& out) {
    const size_t digits = std::to_string(largest).size();
    VersionStamp parts{};
    size_t at = 0;
    for (int i = 0; i < 4; ++i) {
        const size_t start = at;
        uint64_t value = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < digits)
            value = value * 10 + static_cast<uint64_t>(text[at++] - '0');
        if (at == start || value > largest)
            return false;
        parts[i] = static_cast<uint32_t>(value);
        if (i < 3 && (at >= text.size() || text[at++] != '.'))
            return false;
    }
    if (at < text.size() && text[at] != '\0')
        return false;
    out = parts;
    return true;
}

// The stamp's parts, each at most largest.
bool readStamp(const std::string& path, uint32_t largest, VersionStamp& out) {
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        errno = errno != 0 ? errno : ENOENT;
        return false;
    }
    const std::string marker = kFileVersionMarker;
    constexpr size_t kVersionRoom = 44; // "4294967295.4294967295.4294967295.4294967295" and its NUL
    std::string window;
    char chunk[65536];
    // Each round keeps the tail of the last one, so a marker across two chunks is still found. The
    // round that reads nothing still looks at what is kept: a stamp in a file's last bytes is only
    // known to be whole once the end is seen.
    for (;;) {
        in.read(chunk, sizeof chunk);
        window.append(chunk, static_cast<size_t>(in.gcount()));
        const bool end = !in;
        const size_t found = window.find(marker);
        if (found != std::string::npos && (window.size() - found >= marker.size() + kVersionRoom || end)) {
            std::string text = window.substr(found + marker.size(), kVersionRoom);
            text = text.substr(0, text.find('\0'));
            if (parseVersion(text, largest, out))
                return true;
            errno = ENODATA;
            return false;
        }
        if (found == std::string::npos && window.size() > marker.size() + kVersionRoom)
            window.erase(0, window.size() - (marker.size() + kVersionRoom));
        if (end)
            break;
    }
    errno = ENODATA;
    return false;
}

} // namespace

bool readFileVersion(const std::string& path, FixedFileVersion& out) {
    VersionStamp parts{};
    if (!readStamp(path, 0xffff, parts))
        return false;
    out.fileVersionMS = parts[0] << 16 | parts[1];
    out.fileVersionLS = parts[2] << 16 | parts[3];
    return true;
}

bool readVersionStamp(const std::string& path, VersionStamp& out) {
    return readStamp(path, UINT32_MAX, out);
}

std::string versionText(const VersionStamp& version) {
    return std::to_string(version[0]) + "." + std::to_string(version[1]) + "." + std::to_string(version[2]) +
           "." + std::to_string(version[3]);
}

} // namespace platform
