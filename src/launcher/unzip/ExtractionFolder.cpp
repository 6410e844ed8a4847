/*
 * Writes files below one folder by walking down from its descriptor one component at a time. The
 * bytes come from the caller's read function and go into a temporary file beside the target, which
 * gets its mode and time there and is then renamed into place. Components must be checked
 * beforehand, as splitArchiveEntryName does: they reach mkdirat and openat unchanged, and
 * O_NOFOLLOW does not stop "..".
 */
#include "launcher/unzip/ExtractionFolder.h"

#include "platform/files/FileDescriptor.h"
#include "platform/files/WriteAll.h"
#include "platform/tls/Crypto.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

constexpr mode_t kPrivateMode = 0700;
constexpr size_t kPieceSize = 20480;
constexpr int kTemporaryNameTries = 16;

using Descriptor = platform::FileDescriptor;

// Opens (making it when missing) the folder name in parent, never through a link.
int openSubfolder(int parent, const std::string& name) {
    // Whatever already stands at the name is accepted here; the openat below then fails on a file
    // or a link.
    if (mkdirat(parent, name.c_str(), kPrivateMode) != 0 && errno != EEXIST)
        return -1;
    return openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// A new file beside the entry's place, under a name nothing else holds; -1 when none could be made.
int createTemporary(int folder, const std::string& name, std::string& temporary) {
    for (int attempt = 0; attempt < kTemporaryNameTries; ++attempt) {
        unsigned char random[6];
        if (!platform::randomBytes(random, sizeof random))
            return -1;
        char suffix[2 * sizeof random + 1];
        // Each round writes two digits and a NUL, and the next round overwrites that NUL.
        for (size_t i = 0; i < sizeof random; ++i)
            std::snprintf(suffix + 2 * i, 3, "%02x", random[i]);
        // Cutting the name to 200 bytes bounds the temporary name at 1 + 200 + 1 + 12 + 5 = 219
        // bytes, below the 255 that Linux file systems commonly allow.
        temporary = "." + name.substr(0, 200) + "." + suffix + ".part";
        const int fd =
            openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        // Only a name that is already taken is worth another try; any other error would come back.
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

bool copyPieces(int fd, const ExtractionFolder::ReadPiece& read) {
    std::vector<char> buffer(kPieceSize);
    for (;;) {
        const long got = read(buffer.data(), buffer.size());
        if (got == 0)
            return true;
        // A count larger than the room offered is treated as a failure, since writing it would
        // read past the buffer.
        if (got < 0 || static_cast<size_t>(got) > buffer.size() ||
            !platform::writeAll(fd, buffer.data(), static_cast<size_t>(got)))
            return false;
    }
}

} // namespace

ExtractionFolder::ExtractionFolder(const std::string& path)
    : descriptor(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) {}

ExtractionFolder::~ExtractionFolder() {
    if (descriptor >= 0)
        ::close(descriptor);
}

int ExtractionFolder::openFolder(const std::vector<std::string>& path, size_t count) const {
    if (descriptor < 0 || count > path.size())
        return -1;
    // Starts from a duplicate, so the loop can close each folder once the next is open without
    // closing the object's own descriptor. With count 0 the caller still gets a descriptor of its
    // own to close.
    int current = fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    for (size_t i = 0; i < count && current >= 0; ++i) {
        const int next = openSubfolder(current, path[i]);
        ::close(current);
        current = next;
    }
    return current;
}

bool ExtractionFolder::makeFolders(const std::vector<std::string>& path) const {
    const Descriptor folder(openFolder(path, path.size()));
    return folder.get() >= 0;
}

bool ExtractionFolder::writeFile(const std::vector<std::string>& path, const ReadPiece& read,
                                 const timespec* modified) const {
    if (path.empty())
        return false;
    // The last component is the file's name, so only those before it are opened or made as
    // folders.
    const Descriptor folder(openFolder(path, path.size() - 1));
    if (folder.get() < 0)
        return false;
    const std::string& name = path.back();
    std::string temporary;
    bool written = false;
    {
        const Descriptor file(createTemporary(folder.get(), name, temporary));
        if (file.get() < 0)
            return false;
        // The file stays at 0600 or less until its content is complete; fchmod, unlike the mode
        // given to openat, is not reduced by the umask.
        written = copyPieces(file.get(), read) && fchmod(file.get(), kPrivateMode) == 0;
    }
    // The time is set after the last write, because a later write would replace it, and before the
    // rename, so the file appears at its name with the right time.
    if (written && modified != nullptr) {
        // The access time stays; Linux keeps no creation time to set.
        const timespec times[2] = {{0, UTIME_OMIT}, *modified};
        written = utimensat(folder.get(), temporary.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
    }
    // A rename replaces a file or a link standing at the name, and never follows it.
    if (written && renameat(folder.get(), temporary.c_str(), folder.get(), name.c_str()) == 0)
        return true;
    // Reached when the copy, the mode, the time or the rename failed; a file that stood at the
    // name before is left as it was.
    unlinkat(folder.get(), temporary.c_str(), 0);
    return false;
}
