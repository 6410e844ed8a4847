/*
 * Walks an absolute path one name at a time from the root, holding an O_PATH descriptor for each
 * step, and reports the device, inode and mode of the regular file at its end. Each descriptor's
 * mount is looked up in a table built from mountinfo before its type is judged or the next name
 * opened, so no name is looked up inside a fuse mount. Any doubt on the way gives no result.
 */
#include "driver/zoclientd/control/ImagePathCheck.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string_view>
#include <vector>

namespace zoclientd {

namespace {

// The file's attributes as the kernel knows them, with its mount: no file system is asked.
std::optional<struct statx> attributesOf(int fd) {
    struct statx file {};
    if (statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_BASIC_STATS | STATX_MNT_ID, &file) != 0 ||
        (file.stx_mask & STATX_MNT_ID) == 0)
        return std::nullopt;
    return file;
}

} // namespace

ImagePathCheck::ImagePathCheck() : mountTable(open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC)) {}

ImagePathCheck::~ImagePathCheck() {
    if (mountTable >= 0)
        close(mountTable);
}

// Read again only once the kernel says the table changed, so a look costs no read of it.
void ImagePathCheck::readMountTable() {
    pollfd changed{mountTable, POLLPRI, 0};
    // The first read skips the poll; later the kernel flags a changed mountinfo with POLLPRI and
    // POLLERR.
    if (tableRead && (poll(&changed, 1, 0) <= 0 || (changed.revents & (POLLPRI | POLLERR)) == 0))
        return;
    mounts.clear();
    std::string text;
    char block[8192];
    ssize_t got;
    off_t at = 0;
    while ((got = pread(mountTable, block, sizeof block, at)) > 0) {
        text.append(block, static_cast<size_t>(got));
        at += got;
    }
    // Only a read that reached the end counts; after an error look gives nothing and the next call
    // reads again.
    tableRead = got == 0;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // "id parent major:minor root point options [optional...] - type source options"
        const size_t separator = line.find(" - ");
        if (separator == std::string::npos)
            continue;
        const uint64_t id = std::strtoull(line.c_str(), nullptr, 10);
        // With "36 25 0:32 / /mnt rw - fuse.x src rw", id 36 maps to true, as the type starts
        // three characters past the separator.
        mounts[id] = std::string_view(line).substr(separator + 3).starts_with("fuse");
    }
}

bool ImagePathCheck::servedByAUser(uint64_t mountId) {
    const auto found = mounts.find(mountId);
    // A mount missing from the table is treated like a fuse one.
    return found == mounts.end() || found->second;
}

std::optional<ImagePathCheck::Found> ImagePathCheck::look(const std::string& path) {
    if (mountTable < 0 || path.empty() || path.front() != '/')
        return std::nullopt;
    readMountTable();
    if (!tableRead)
        return std::nullopt;
    std::vector<std::string> names;
    std::istringstream parts(path.substr(1));
    std::string name;
    while (std::getline(parts, name, '/'))
        names.push_back(name);
    if (names.empty())
        return std::nullopt;
    Found found;
    int at = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    // For "/usr/bin/ls" index 0 is the root and index 3 the file itself.
    for (size_t index = 0; at >= 0; ++index) {
        const std::optional<struct statx> here = attributesOf(at);
        if (!here || servedByAUser(here->stx_mnt_id))
            break;
        const bool last = index == names.size();
        if (last) {
            close(at);
            if (!S_ISREG(here->stx_mode))
                return std::nullopt;
            found.device = makedev(here->stx_dev_major, here->stx_dev_minor);
            found.inode = here->stx_ino;
            found.mode = here->stx_mode;
            return found;
        }
        if (!S_ISDIR(here->stx_mode) || names[index].empty() || names[index] == "." || names[index] == "..")
            break;
        found.foldersOpenToAll = found.foldersOpenToAll && (here->stx_mode & S_IXOTH) != 0;
        // With O_PATH, O_NOFOLLOW opens a symbolic link itself, which the next round refuses as
        // neither folder nor regular file.
        const int next = openat(at, names[index].c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        close(at);
        at = next;
    }
    if (at >= 0)
        close(at);
    return std::nullopt;
}

} // namespace zoclientd
