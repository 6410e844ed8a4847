#pragma once

#include <sys/stat.h>

#include <string>

namespace platform {

// A regular file opened for reading by a path another user may control: a link at its last name is
// not followed, and nothing but a regular file (a device, a FIFO) is ever opened. The descriptor
// (close-on-exec) with its status in info; -1 otherwise.
int openRegularFile(const std::string& path, struct stat* info);

} // namespace platform
