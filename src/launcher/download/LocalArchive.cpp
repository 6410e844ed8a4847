/*
 * Reads a kept archive into the memory copy and seals it to get its MD5. Anything unsuitable at
 * the name counts as Missing; trouble after that counts as Failed and can leave part of the file
 * in the copy.
 */
#include "launcher/download/LocalArchive.h"

#include "launcher/download/ArchiveCopy.h"
#include "platform/files/FileDescriptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

LocalArchive readLocalArchive(const std::string& folder, const std::string& name, ArchiveCopy& copy,
                              platform::Md5Digest& digest) {
    // Non-blocking, so a pipe planted at the name cannot hold the launcher.
    const platform::FileDescriptor file(
        ::open((folder + "/" + name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat status {};
    // The checks ask the open descriptor and not the name, so they hold for the very file that is
    // read.
    if (file.get() < 0 || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_uid != ::geteuid())
        return LocalArchive::Missing;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        if (got < 0)
            return LocalArchive::Failed;
        if (got == 0)
            break;
        // A file past the copy's size limit ends here, as Failed.
        if (!copy.append(buffer, static_cast<size_t>(got)))
            return LocalArchive::Failed;
    }
    const std::optional<platform::Md5Digest> sealed = copy.seal();
    if (!sealed)
        return LocalArchive::Failed;
    digest = *sealed;
    return LocalArchive::Read;
}
