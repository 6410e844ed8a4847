#pragma once

// Looks, as root, at the file a path names, one folder at a time, without asking a file system a
// user's program serves (FUSE): before anything inside a folder is looked up, the folder's mount
// is found in the daemon's own mount table. A path is the process's to give, and the folders along
// it may be the user's to change at any moment: a link, or a folder crossing his file system
// server, would let him hold the thread that reads every user's images for as long as he likes. A
// link ends the look, as does a path that is not plain (".", ".." or an empty name).

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

namespace zoclientd {

class ImagePathCheck {
public:
    struct Found {
        dev_t device = 0;
        ino_t inode = 0;
        mode_t mode = 0;
        // Every folder above it lets every user through.
        bool foldersOpenToAll = true;
    };

    ImagePathCheck();
    ~ImagePathCheck();
    ImagePathCheck(const ImagePathCheck&) = delete;
    ImagePathCheck& operator=(const ImagePathCheck&) = delete;

    // The file an absolute path names; none when it does not, or when the look would cross a link
    // or ask a user's file system.
    std::optional<Found> look(const std::string& path);

private:
    // Whether the mount is one a user's program serves; true for a mount not in the table.
    bool servedByAUser(uint64_t mountId);
    void readMountTable();

    int mountTable = -1;
    bool tableRead = false;
    // Each mount's id and whether a user's program serves it.
    std::unordered_map<uint64_t, bool> mounts;
};

} // namespace zoclientd
