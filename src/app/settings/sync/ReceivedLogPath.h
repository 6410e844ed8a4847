#pragma once

#include <string>

// A log file named by a sync server is taken only when, its leading variable expanded, it is an
// absolute path strictly below the user's home or private temporary folder, with no "." or ".."
// component and no symbolic link below that folder, naming a regular file or nothing yet (its
// folders may be missing). Anything else could make the program create or open files elsewhere.
bool isAcceptableReceivedLogPath(const std::string& stored);
