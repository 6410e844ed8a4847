/*
 * Hands minizip its usual stdio functions with the open function replaced; because reading,
 * writing and closing stay stdio's, openPrivate must return a FILE*.
 */
#include "sysint/diagnostics/PrivateZipOutput.h"

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

voidpf ZCALLBACK openPrivate(voidpf, const void* filename, int mode) {
    if (filename == nullptr || (mode & ZLIB_FILEFUNC_MODE_CREATE) == 0)
        return nullptr; // archives are only ever created here
    const int fd =
        open(static_cast<const char*>(filename), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    // The mode given to open applies only to a new file; without fchmod an existing 0644 file
    // would stay 0644.
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || fchmod(fd, 0600) != 0) {
        close(fd);
        return nullptr;
    }
    FILE* file = fdopen(fd, "w+b");
    if (file == nullptr)
        close(fd);
    return file;
}

} // namespace

void fillPrivateZipOutput(zlib_filefunc64_def* functions) {
    // This sets every function pointer, so the replacement has to come after it.
    fill_fopen64_filefunc(functions);
    functions->zopen64_file = openPrivate;
}
