#pragma once

#include <string>

namespace platform {

// Creates a file that must not exist yet (O_CREAT|O_EXCL, so a symbolic link or anything else
// already at the path is never followed or reused), readable and writable by the owner only
// (0600), and writes contents to it. False with errno when the file could not be made or written;
// a file that was made but not written completely is removed again.
bool writeNewPrivateFile(const std::string& path, const std::string& contents);

} // namespace platform
