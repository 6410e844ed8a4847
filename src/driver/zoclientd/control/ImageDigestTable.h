#pragma once

// The digests of the files processes run, kept per user (the process's): a bounded table in which
// one user's files take the room of no other user holding fewer. When the table is full the least
// recently used file of the user holding the most goes, so a user who makes and changes files at
// will only ever pushes out his own, and a user coming new always finds room.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

namespace zoclientd {

class ImageDigestTable {
public:
    // A file as fstat gives it: device, inode, size and change time (seconds, nanoseconds).
    using FileKey = std::tuple<dev_t, ino_t, off_t, int64_t, int64_t>;

    explicit ImageDigestTable(size_t capacity) : capacity(capacity) {}

    std::optional<std::string> find(uid_t user, const FileKey& file);
    void keep(uid_t user, const FileKey& file, std::string digest);
    size_t size() const { return index.size(); }

private:
    using Entries = std::list<std::pair<FileKey, std::string>>; // most recently used first

    void dropOneOfTheLargest();

    const size_t capacity;
    std::map<uid_t, Entries> users;
    std::map<std::pair<uid_t, FileKey>, Entries::iterator> index;
};

} // namespace zoclientd
