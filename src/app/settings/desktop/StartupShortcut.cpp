/*
 * Manages the start-at-login entry in the user's configuration folder. Switching it on makes the
 * folder, deletes the old entry and writes a new one, in that order, because the write needs the
 * folder for its temporary file.
 */
#include "app/settings/desktop/StartupShortcut.h"

#include "app/settings/desktop/WholeFile.h"
#include "app/settings/desktop/createShortcut.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

std::string StartupShortcut::path() {
    const std::string config = xdgConfigHome();
    return config.empty() ? "" : config + "/autostart/ambrel.desktop";
}

bool StartupShortcut::makeFolder() {
    const std::string config = xdgConfigHome();
    return !config.empty() && makeFolders(config + "/autostart");
}

bool StartupShortcut::exists() {
    const std::string entry = path();
    struct stat status {};
    return !entry.empty() && ::stat(entry.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

bool StartupShortcut::remove(const std::string& path) {
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

bool StartupShortcut::set(bool on, const std::string& program) {
    // Removing needs no folder.
    const std::string entry = path();
    if (entry.empty() || (on && !makeFolder()))
        return true;
    // A failed deletion does not stop the write, which renames its new file over the old entry.
    remove(entry);
    return !on || createShortcut(entry.c_str(), program.c_str());
}
