#include "platform/drives/NetworkDriveCredentials.h"

#include "platform/files/NewPrivateFile.h"
#include "platform/files/SecureWipe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace platform {
namespace {

// Appends text in double quotes with '\\' and '"' escaped.
void appendQuoted(std::string& out, std::string_view text) {
    out += '"';
    for (const char c : text) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    out += '"';
}

} // namespace

std::string quotedClientText(std::string_view text) {
    std::string quoted;
    appendQuoted(quoted, text);
    return quoted;
}

bool writeCredentialsFile(const std::string& path, const NetworkShareName& share, const std::string& user,
                          const std::string& password) {
    std::string account = user;
    std::replace(account.begin(), account.end(), '\\', '/');
    const std::string resource = share.host + "/" + share.share;
    // Reserved whole, so no copy of the password is left behind in a freed buffer.
    std::string line;
    line.reserve(16 + 2 * (resource.size() + account.size() + password.size()));
    line += "auth ";
    appendQuoted(line, resource);
    line += ' ';
    appendQuoted(line, account);
    line += ' ';
    appendQuoted(line, password);
    line += '\n';
    const bool written = writeNewPrivateFile(path, line);
    const int error = errno;
    secureWipe(line);
    errno = error;
    return written;
}

void wipeCredentialsFile(const std::string& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        struct stat info {};
        // Best effort: the file is a single short line, written in one go.
        if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
            const std::vector<char> zeros(static_cast<size_t>(info.st_size), '\0');
            if (write(fd, zeros.data(), zeros.size()) == info.st_size)
                fdatasync(fd);
        }
        close(fd);
    }
    unlink(path.c_str());
}

} // namespace platform
