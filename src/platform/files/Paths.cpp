#include "platform/files/Paths.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <pwd.h>
#include <stdexcept>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {
namespace {

std::string fromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

std::string homeFolder() {
    std::string home = fromEnvironment("HOME");
    if (home.empty()) {
        if (const passwd* entry = getpwuid(getuid()))
            home = entry->pw_dir;
    }
    return home;
}

std::string ensureFolder(const std::string& path) {
    std::error_code ignored;
    std::filesystem::create_directories(path, ignored);
    return path;
}

// The folders above ours (~/.config, ~/.cache) belong to every program of the user: one that is
// missing is made as the user's own, with his group (not a set-group-id program's) and for him alone.
// The file system group is that of this thread only, and only for the call.
void ensureUserParents(const std::string& path) {
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    struct stat info {};
    if (parent.empty() || stat(parent.c_str(), &info) == 0)
        return;
    std::filesystem::path part;
    for (const std::filesystem::path& name : parent) {
        part /= name;
        const int previous = setfsgid(getgid());
        const bool made = mkdir(part.c_str(), 0700) == 0;
        setfsgid(static_cast<gid_t>(previous));
        if (made)
            chmod(part.c_str(), 0700); // whatever the umask
    }
}

// The user's own settings folder, its parents made as his.
std::string userConfigFolder() {
    const std::string folder = homeFolder() + "/.config/ambrel";
    ensureUserParents(folder);
    return folder;
}

// Creates the folder with mode 0700, or accepts an existing one only when it is a real folder of
// ours that nobody else can reach.
std::string ensurePrivateFolder(const std::string& path) {
    ensureUserParents(path);
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        throw std::runtime_error("cannot create private folder " + path);
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid() ||
        (info.st_mode & 077) != 0)
        throw std::runtime_error("private folder is not safe: " + path);
    return path;
}

// Not the shared temporary folder: a name there can be guessed, and another user who made it
// first would take our files away. Nobody else can create anything in our cache folder.
std::string privateCacheFolder() {
    std::string cache = fromEnvironment("XDG_CACHE_HOME");
    if (cache.empty() || cache[0] != '/')
        cache = homeFolder() + "/.cache";
    return ensurePrivateFolder(cache + "/ambrel");
}

std::string uidText() {
    return std::to_string(geteuid());
}

} // namespace

std::string Paths::root() {
    return fromEnvironment("AMBREL_ROOT");
}

std::string Paths::systemHiveDatabase() {
    const std::string base = root().empty() ? "/var/lib/ambrel" : root() + "/machine";
    return ensureMachineFolder(base) + "/hklm.db";
}

std::string Paths::userHiveDatabase() {
    const std::string base = root().empty() ? userConfigFolder() : root() + "/users/" + uidText();
    return ensureFolder(base) + "/hkcu.db";
}

std::string Paths::driverFolder() {
    return ensureMachineFolder(root().empty() ? "/var/lib/ambrel/drivers" : root() + "/machine/drivers");
}

std::string Paths::stateFolder() {
    return ensureMachineFolder(root().empty() ? "/var/lib/ambrel/state" : root() + "/machine/state");
}

std::string Paths::driverControlSocket() {
    return (root().empty() ? std::string("/run/zoclient") : root() + "/machine/run/zoclient") + "/control";
}

std::string Paths::privateTempFolder() {
    if (!root().empty())
        return ensurePrivateFolder(root() + "/temp-" + uidText());
    const std::string runtime = fromEnvironment("XDG_RUNTIME_DIR");
    if (!runtime.empty())
        return ensurePrivateFolder(runtime + "/ambrel");
    return privateCacheFolder();
}

std::string Paths::privateSpillFolder() {
    if (!root().empty())
        return ensurePrivateFolder(root() + "/cache-" + uidText());
    return privateCacheFolder();
}

std::vector<std::string> Paths::privateTempFoldersOf(unsigned uid) {
    if (!root().empty())
        return {root() + "/temp-" + std::to_string(uid)};
    std::vector<std::string> folders{"/run/user/" + std::to_string(uid) + "/ambrel"};
    std::vector<char> text(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(uid, &entry, text.data(), text.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] == '/')
        folders.push_back(std::string(found->pw_dir) + "/.cache/ambrel");
    return folders;
}

std::string Paths::certificateStoreFolder() {
    const std::string base = root().empty() ? userConfigFolder() : root() + "/users/" + uidText();
    // Holds private keys: only the user may enter it.
    return ensurePrivateFolder(ensureFolder(base + "/certificates") + "/MY");
}

std::string Paths::installedProgram() {
    return root().empty() ? "/usr/bin/ambrel" : root() + "/machine/bin/ambrel";
}

// A service started under umask 000 must not leave the machine's folders open; the service checks
// the existing ones itself.
std::string Paths::ensureMachineFolder(const std::string& path) {
    std::filesystem::path part;
    for (const std::filesystem::path& name : std::filesystem::path(path)) {
        part /= name;
        if (mkdir(part.c_str(), 0755) == 0)
            chmod(part.c_str(), 0755);
    }
    return path;
}

} // namespace platform
