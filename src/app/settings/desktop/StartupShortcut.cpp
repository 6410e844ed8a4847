#include "app/settings/desktop/StartupShortcut.h"

#include "app/settings/desktop/WholeFile.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

std::string StartupShortcut::path() {
    const std::string config = xdgConfigHome();
    if (config.empty())
        return "";
    const std::string folder = config + "/autostart";
    return makeFolders(folder) ? folder + "/ambrel.desktop" : "";
}

bool StartupShortcut::exists() {
    const std::string config = xdgConfigHome();
    struct stat status {};
    return !config.empty() && ::stat((config + "/autostart/ambrel.desktop").c_str(), &status) == 0 &&
           S_ISREG(status.st_mode);
}

bool StartupShortcut::remove(const std::string& path) {
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}
