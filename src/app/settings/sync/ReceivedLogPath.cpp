#include "app/settings/sync/ReceivedLogPath.h"

#include "base/system/EnvironmentUtilities.h"
#include "platform/files/Paths.h"

#include <climits>
#include <cstdlib>
#include <pwd.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::vector<std::string> components(const std::string& path, bool& clean) {
    std::vector<std::string> parts;
    clean = true;
    std::string::size_type start = 0;
    while (start <= path.size()) {
        std::string::size_type end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string part = path.substr(start, end - start);
        if (part == "." || part == "..")
            clean = false;
        if (!part.empty())
            parts.push_back(part);
        start = end + 1;
    }
    return parts;
}

std::string canonical(const std::string& folder) {
    char resolved[PATH_MAX];
    return !folder.empty() && ::realpath(folder.c_str(), resolved) != nullptr ? resolved : "";
}

std::vector<std::string> allowedRoots() {
    std::vector<std::string> roots;
    const char* home = std::getenv("HOME");
    const passwd* account = getpwuid(getuid());
    std::string temp;
    try {
        temp = platform::Paths::privateTempFolder();
    } catch (const std::runtime_error&) {
    }
    for (const std::string& root :
         {std::string(home != nullptr ? home : ""),
          std::string(account != nullptr && account->pw_dir ? account->pw_dir : ""), temp}) {
        if (root.empty() || root[0] != '/')
            continue;
        roots.push_back(root);
        roots.push_back(canonical(root));
    }
    return roots;
}

// The path's components after root, when root's components begin it.
bool below(const std::vector<std::string>& path, const std::string& root, std::vector<std::string>& rest) {
    bool clean = true;
    const std::vector<std::string> prefix = components(root, clean);
    if (prefix.empty() || !clean || path.size() <= prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (path[i] != prefix[i])
            return false;
    rest.assign(path.begin() + static_cast<long>(prefix.size()), path.end());
    return true;
}

bool noLinkBelow(std::string at, const std::vector<std::string>& rest) {
    for (std::size_t i = 0; i < rest.size(); ++i) {
        at += "/" + rest[i];
        struct stat status {};
        if (::lstat(at.c_str(), &status) != 0)
            return true; // missing from here on: nothing to follow
        const bool last = i + 1 == rest.size();
        if (last ? !S_ISREG(status.st_mode) : !S_ISDIR(status.st_mode))
            return false;
    }
    return true;
}

} // namespace

bool isAcceptableReceivedLogPath(const std::string& stored) {
    const std::string path = expandedSettingPath(stored);
    if (path.empty() || path[0] != '/')
        return false;
    bool clean = true;
    const std::vector<std::string> parts = components(path, clean);
    if (!clean)
        return false;
    for (const std::string& root : allowedRoots()) {
        std::vector<std::string> rest;
        if (below(parts, root, rest)) {
            std::string at;
            for (std::size_t i = 0; i < parts.size() - rest.size(); ++i)
                at += "/" + parts[i];
            return noLinkBelow(at, rest);
        }
    }
    return false;
}
