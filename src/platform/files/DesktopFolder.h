#pragma once

#include <string>

namespace platform {

// The user's desktop folder, which is not created: XDG_DESKTOP_DIR of the user's
// user-dirs.dirs ($XDG_CONFIG_HOME or ~/.config), else ~/Desktop. Under AMBREL_ROOT it is
// <root>/users/<uid>/Desktop, like the other per-user locations there.
std::string desktopFolder();

// The XDG_DESKTOP_DIR line of a user-dirs.dirs text, "$HOME/" expanded; "" when there is none.
std::string desktopFolderFromUserDirs(const std::string& text, const std::string& home);

} // namespace platform
