#pragma once

#include <cstdio>
#include <string>

namespace platform {

// Opens a file of ours for appending, as a stdio stream positioned at its end (so ftell gives its
// length). A new file gets mode 0600. Refuses a symbolic link at the path (O_NOFOLLOW), anything
// that is not a regular file, a file of another owner and a file with more than one name, and
// keeps the descriptor from child processes. Returns null on failure.
std::FILE* openAppendFile(const std::string& path);

} // namespace platform
