/*
 * Finds the desktop folder by trying sources in turn: the configured root, the user's
 * user-dirs.dirs, then a default below the home folder. An unreadable file yields empty text and
 * so ends at the default too.
 */
#include "platform/files/DesktopFolder.h"

#include "platform/files/Paths.h"

#include <cstdlib>
#include <fstream>
#include <pwd.h>
#include <sstream>
#include <unistd.h>

namespace platform {
namespace {

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

std::string home() {
    std::string folder = environment("HOME");
    if (folder.empty())
        if (const passwd* entry = getpwuid(getuid()))
            folder = entry->pw_dir;
    return folder;
}

} // namespace

std::string desktopFolderFromUserDirs(const std::string& text, const std::string& homeFolder) {
    std::istringstream lines(text);
    std::string line;
    const std::string key = "XDG_DESKTOP_DIR=\"";
    while (std::getline(lines, line)) {
        // The key ends with a quote itself, so the length test keeps a line that stops right after
        // it from using that one quote as both opening and closing.
        if (line.rfind(key, 0) != 0 || line.size() < key.size() + 1 || line.back() != '"')
            continue;
        std::string value = line.substr(key.size(), line.size() - key.size() - 1);
        if (value.rfind("$HOME/", 0) == 0)
            return homeFolder + value.substr(5);
        if (value == "$HOME")
            return homeFolder;
        // The format allows only "$HOME/..." and absolute paths.
        return !value.empty() && value[0] == '/' ? value : "";
    }
    return "";
}

std::string desktopFolder() {
    if (!Paths::root().empty())
        return Paths::root() + "/users/" + std::to_string(geteuid()) + "/Desktop";
    std::string config = environment("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored, since it would depend on the working directory.
    if (config.empty() || config[0] != '/')
        config = home() + "/.config";
    std::ifstream file(config + "/user-dirs.dirs");
    std::stringstream text;
    text << file.rdbuf();
    const std::string configured = desktopFolderFromUserDirs(text.str(), home());
    return configured.empty() ? home() + "/Desktop" : configured;
}

} // namespace platform
