/*
 * Opens a client's staging file and records which file it was. The path is split into folder and
 * name, the folder is opened and checked first, and the file is then opened relative to that
 * folder's descriptor. Deletion works through the same descriptor and compares device and inode,
 * so it has to come before the descriptors are closed.
 */
#include "base/log/Logger.h"
#include "platform/files/Paths.h"
#include "quillon/driver/StagingFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace {

// Compares exact text and resolves nothing, so another spelling of an allowed folder does not
// match.
bool isPrivateFolderOf(const std::string& folder, uint32_t uid) {
    const std::vector<std::string> allowed = platform::Paths::privateTempFoldersOf(uid);
    return std::find(allowed.begin(), allowed.end(), folder) != allowed.end();
}

int refuse(const char* why, StagingFile* staging) {
    LOG_AT(1, "INSTALL: STAGING FILE REFUSED (%s)", why);
    helper_install_close_staging(staging);
    return -1;
}

} // namespace

int helper_install_open_staging(const char* path, uint32_t peerUid, StagingFile* out) {
    const std::string text(path);
    const size_t slash = text.rfind('/');
    // "/a/b" splits at 2 into "/a" and "b"; "/a/" has nothing after its last slash and is refused.
    if (slash == std::string::npos || slash + 1 == text.size())
        return refuse("NOT A FILE PATH", out);
    const std::string folder = text.substr(0, slash);
    out->name = text.substr(slash + 1);
    if (out->name == "." || out->name == ".." || !isPrivateFolderOf(folder, peerUid))
        return refuse("NOT IN THE CLIENT'S PRIVATE FOLDER", out);

    struct stat info {};
    out->folder = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (out->folder < 0 || fstat(out->folder, &info) != 0)
        return refuse("FOLDER NOT OPENED", out);
    // Mode 0700 passes; 0750 leaves 050 under the mask and is refused.
    if (info.st_uid != peerUid || (info.st_mode & 077) != 0)
        return refuse("FOLDER NOT PRIVATE TO THE CLIENT", out);
    // O_NONBLOCK: a FIFO put there opens without a writer instead of stalling the service.
    out->fd = openat(out->folder, out->name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (out->fd < 0 || fstat(out->fd, &info) != 0)
        return refuse("FILE NOT OPENED", out);
    if (!S_ISREG(info.st_mode) || info.st_uid != peerUid || info.st_nlink != 1)
        return refuse("NOT A REGULAR FILE OF THE CLIENT", out);
    if (static_cast<uint64_t>(info.st_size) > HELPER_INSTALL_MAX_IMAGE)
        return refuse("TOO LARGE", out);
    out->device = info.st_dev;
    out->inode = info.st_ino;
    out->size = static_cast<uint64_t>(info.st_size);
    return 0;
}

int helper_install_delete_staging(const StagingFile& staging) {
    struct stat info {};
    // A symbolic link now at that name is compared by its own inode, not its target's, so it does
    // not match.
    if (fstatat(staging.folder, staging.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        info.st_dev != staging.device || info.st_ino != staging.inode)
        return -1;
    return unlinkat(staging.folder, staging.name.c_str(), 0) == 0 ? 0 : -1;
}

void helper_install_close_staging(StagingFile* staging) {
    if (staging->fd >= 0)
        close(staging->fd);
    if (staging->folder >= 0)
        close(staging->folder);
    // With both at -1 a second call closes nothing, even if the old numbers belong to other files
    // by then.
    staging->fd = -1;
    staging->folder = -1;
}
