/*
 * Writes a sealed memory copy to disk under a temporary name and renames it into place, so a
 * reader of the final name finds either the old archive or the whole new one.
 */
#include "launcher/download/InstallArchive.h"

#include "launcher/download/ArchiveCopy.h"
#include "platform/files/FileDescriptor.h"
#include "platform/files/WriteAll.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

bool copyAll(int from, int to, uint64_t size) {
    char buffer[65536];
    for (uint64_t offset = 0; offset < size;) {
        // Reading by offset leaves the descriptor's own position alone. A 0 before size bytes are
        // copied counts as a failure.
        const ssize_t got = ::pread(from, buffer, sizeof buffer, static_cast<off_t>(offset));
        if (got <= 0 || !platform::writeAll(to, buffer, static_cast<size_t>(got)))
            return false;
        offset += static_cast<uint64_t>(got);
    }
    return true;
}

} // namespace

bool installArchive(const ArchiveCopy& copy, const std::string& folder, const std::string& name) {
    if (!copy.sealed())
        return false;
    // A fixed short stem: the client name may already be as long as a name can be.
    std::string temporary = folder + "/download-XXXXXX.tmp";
    // The 4 is the length of the suffix .tmp, which mkostemps leaves unchanged.
    platform::FileDescriptor file(::mkostemps(temporary.data(), 4, O_CLOEXEC | O_NOFOLLOW));
    if (file.get() < 0)
        return false;
    const bool written = copyAll(copy.descriptor(), file.get(), copy.size()) && ::fsync(file.get()) == 0;
    // close comes first so that it runs even when writing failed, and its own error also stops the
    // rename.
    if (file.close() != 0 || !written || ::rename(temporary.c_str(), (folder + "/" + name).c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}
