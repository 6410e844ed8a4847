#pragma once

#include <minizip/ioapi.h>

// minizip's stdio file functions, but an archive is created readable and writable by its owner
// only (0600, also when it replaces an existing file of ours): diagnostics may hold secrets. A
// symbolic link or anything but a regular file at the path is refused.
void fillPrivateZipOutput(zlib_filefunc64_def* functions);
