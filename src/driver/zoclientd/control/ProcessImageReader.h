#pragma once

// Reads, as root, the image a process runs from /proc: its path and MD5, the digest kept per file
// (device, inode, size, change time) for the process's user. A file larger than the bound, or not
// read whole by the deadline, makes its process one whose image cannot be read; so does one on a
// file system a user's program serves (FUSE), where no time bound would hold. The image is given
// only to a viewer who could look at it himself: root, the process's own user, or anyone when the
// file and every folder above it are open to all; its path only when the path names that very file
// and was looked at without asking a user's file system. A file on a block device whose digest is kept
// is not opened again: no user's program serves such a file system, so it needs no look at the
// mounts either.

#include "driver/zoclientd/control/ImageDigestTable.h"
#include "driver/zoclientd/control/ImagePathCheck.h"
#include "driver/zoclientd/control/ProcessImageSource.h"

#include <sys/types.h>

namespace zoclientd {

class ProcessImageReader : public ProcessImageSource {
public:
    // The most folders a path may have for its kept image to be read on the thread that asks.
    static constexpr size_t kMostFoldersOnAsker = 16;

    ProcessImageReader(uint64_t maxBytes, size_t maxDigests) : maxBytes(maxBytes), digests(maxDigests) {}

    std::optional<uid_t> ownerOf(uint32_t processId) override;
    std::optional<RunningImage> read(uint32_t processId, uid_t viewer,
                                     std::chrono::steady_clock::time_point deadline) override;
    bool readKept(uint32_t processId, uid_t viewer, std::optional<RunningImage>& image) override;

private:
    // The process's start time and owner; false when it is gone.
    bool identify(uint32_t processId, RunningImage& image, uid_t& owner);
    // The image from the digest kept for the file the process runs, with the viewer's right to it;
    // false when none is kept, and the file is to be read.
    bool fromKeptDigest(uint32_t processId, uid_t owner, uid_t viewer, RunningImage& image);
    // The image, unless the pid was handed to a new process while it was read.
    static std::optional<RunningImage> confirmed(uint32_t processId, RunningImage image);
    // Gives the image the path of the process's image when the path names the file of that key (the
    // path is left empty otherwise); whether the viewer may see it.
    bool pathShown(uint32_t processId, const ImageDigestTable::FileKey& key, uid_t owner, uid_t viewer,
                   RunningImage& image);
    std::string digestOf(int fd, uid_t owner, const ImageDigestTable::FileKey& key,
                         std::chrono::steady_clock::time_point deadline);

    const uint64_t maxBytes;
    ImageDigestTable digests;
    ImagePathCheck paths;
};

} // namespace zoclientd
