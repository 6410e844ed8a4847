#pragma once

#include <string>
#include <sys/types.h>

// Files of the user's desktop configuration, written so that a reader sees the old content or the
// new, never a part: a new file beside the target (O_EXCL|O_NOFOLLOW, so nothing planted there is
// followed), the given mode, then rename over the target, which replaces a link at the target
// rather than writing through it. The file's group is the user's own (his real group), never a
// set-group-id program's. False with errno; nothing is left behind on failure.
bool writeWholeFile(const std::string& path, const std::string& contents, mode_t mode);

// Creates the folder and its missing parents (mode 0700 for the ones made); true when it exists
// as a folder afterwards.
bool makeFolders(const std::string& path);

// The user's XDG base folders: the variable when it holds an absolute path, else the home's default.
std::string xdgConfigHome();
std::string xdgDataHome();
