#pragma once

#include <string>

// The program's start-at-login entry: $XDG_CONFIG_HOME/autostart/ambrel.desktop.
class StartupShortcut {
public:
    // The entry's path; "" when the user's configuration folder is unknown.
    static std::string path();
    // Creates the entry's folder when missing; false when it cannot be made.
    static bool makeFolder();
    // The entry exists (a link counts only when it leads to a file).
    static bool exists();
    // Deletes the entry; a missing one counts as deleted. False with errno.
    static bool remove(const std::string& path);
    // Makes the entry anew for program when on (deleted first, so it always starts the running
    // program), else deletes it. A folder that cannot be found or made skips the step. False only
    // when the entry could not be written.
    static bool set(bool on, const std::string& program);
};
