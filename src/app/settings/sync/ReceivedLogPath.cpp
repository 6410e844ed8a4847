/*
 * Decides whether a log file named by a sync server may be used. The name is stripped of the
 * folder prefix, checked as a plain name, put back behind the folder and expanded, and the
 * resulting path is then looked up on disk.
 */
#include "app/settings/sync/ReceivedLogPath.h"

#include "base/system/EnvironmentUtilities.h"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>

namespace {

constexpr const char* kLogFolder = "%TEMP%\\";
constexpr std::size_t kMaxName = 200; // the stored text stays below the 260 the readers take

// '%' is refused because the stored text is expanded later, and both separators because they would
// name another folder.
bool isPlainName(const std::string& name) {
    if (name.empty() || name.size() > kMaxName || name == "." || name == "..")
        return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return c == '/' || c == '\\' || c == '%' || byte < 0x20 || byte == 0x7F;
    });
}

std::string nameOf(const std::string& received) {
    const std::string folder = kLogFolder;
    for (const std::string& prefix : {folder, std::string("%TEMP%/")})
        if (received.compare(0, prefix.size(), prefix) == 0)
            return received.substr(prefix.size());
    return received;
}

} // namespace

std::string receivedLogFile(const std::string& received, const std::vector<std::string>& ownLogFiles) {
    const std::string name = nameOf(received);
    if (!isPlainName(name))
        return "";
    const std::string stored = kLogFolder + name;
    const std::string path = expandedSettingPath(stored);
    if (path.empty() || path[0] != '/')
        return "";
    struct stat status {};
    // lstat describes a link itself, so a symbolic link fails the regular-file test below even
    // when its target is a regular file. Only ENOENT counts as a free name; any other error
    // refuses it.
    if (::lstat(path.c_str(), &status) != 0)
        return errno == ENOENT ? stored : "";
    if (!S_ISREG(status.st_mode))
        return "";
    const bool own = std::any_of(ownLogFiles.begin(), ownLogFiles.end(), [&path](const std::string& file) {
        return expandedSettingPath(file) == path;
    });
    return own ? stored : "";
}
