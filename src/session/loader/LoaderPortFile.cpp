/*
 * Writes and reads the one-line file that carries a port and a token between processes. Writing
 * stores the line under a temporary name and renames it over the target, so a reader finds the old
 * entry or the new one, not half of one. Reading checks the opened file's type, owner and mode
 * before parse applies the exact form. Both sides wipe their text buffers, which hold the token.
 */
#include "session/loader/LoaderPortFile.h"

#include "platform/files/FileDescriptor.h"
#include "platform/files/NewPrivateFile.h"
#include "platform/files/SecureWipe.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace loader {

namespace {

// "port token\n": the port in decimal, the token in lower-case hex.
constexpr std::size_t kMaxFileSize = 5 + 1 + 2 * kTokenSize + 1;
constexpr char kDigits[] = "0123456789abcdef";

int hexValue(char digit) {
    if (digit >= '0' && digit <= '9')
        return digit - '0';
    if (digit >= 'a' && digit <= 'f')
        return digit - 'a' + 10;
    return -1;
}

bool parse(const char* text, std::size_t size, PortFileEntry& entry) {
    unsigned long port = 0;
    std::size_t at = 0;
    // Stopping once port passes 65535 keeps the sum from overflowing on a long run of digits;
    // 70000 ends the loop and is refused below.
    for (; at < size && text[at] >= '0' && text[at] <= '9' && port <= 65535; ++at)
        port = port * 10 + static_cast<unsigned long>(text[at] - '0');
    // For port 11238, at is 5 and end is 38, so a size of 38 passes, or 39 with the newline.
    const std::size_t end = at + 1 + 2 * kTokenSize;
    if (at == 0 || port == 0 || port > 65535 || size < end || size > end + 1 || text[at] != ' ' ||
        (size > end && text[end] != '\n'))
        return false;
    entry.port = static_cast<uint16_t>(port);
    for (std::size_t byte = 0; byte < kTokenSize; ++byte) {
        const int high = hexValue(text[at + 1 + 2 * byte]);
        const int low = hexValue(text[at + 2 + 2 * byte]);
        if (high < 0 || low < 0)
            return false;
        entry.token[byte] = static_cast<uint8_t>(high << 4 | low);
    }
    return true;
}

} // namespace

bool writePortFile(const std::string& path, const PortFileEntry& entry) {
    const std::string fresh = path + "." + std::to_string(getpid());
    ::unlink(fresh.c_str());
    std::string text = std::to_string(entry.port) + " ";
    for (const uint8_t byte : entry.token) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 15];
    }
    text += "\n";
    const bool written = platform::writeNewPrivateFile(fresh, text);
    platform::secureWipe(text.data(), text.size());
    if (!written)
        return false;
    if (::rename(fresh.c_str(), path.c_str()) == 0)
        return true;
    // unlink may change errno, and the caller is to see why the rename failed.
    const int error = errno;
    ::unlink(fresh.c_str());
    errno = error;
    return false;
}

std::optional<PortFileEntry> readPortFile(const std::string& path) {
    // O_NONBLOCK keeps the open from hanging on a FIFO, which S_ISREG then turns away; O_NOFOLLOW
    // refuses a symbolic link as the last path component.
    const platform::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat status {};
    if (file.get() < 0 || fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_uid != geteuid() || (status.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        return std::nullopt;
    // The spare byte lets an overlong file show itself by its size instead of being cut to a valid
    // one.
    char text[kMaxFileSize + 1] = {};
    const ssize_t got = ::read(file.get(), text, sizeof text);
    PortFileEntry entry;
    const bool valid = got > 0 && parse(text, static_cast<std::size_t>(got), entry);
    platform::secureWipe(text, sizeof text);
    if (!valid)
        return std::nullopt;
    return entry;
}

} // namespace loader
