#include "driver/zoclientd/control/ProcessImageReader.h"

#include "base/system/FileDigest.h"
#include "platform/services/ServiceProcess.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace zoclientd {

namespace {

ImageDigestTable::FileKey keyOf(const struct stat& file) {
    return {file.st_dev, file.st_ino, file.st_size, file.st_ctim.tv_sec, file.st_ctim.tv_nsec};
}

ImageDigestTable::FileKey keyOf(const struct statx& file) {
    return {makedev(file.stx_dev_major, file.stx_dev_minor), file.stx_ino, static_cast<off_t>(file.stx_size),
            file.stx_ctime.tv_sec, file.stx_ctime.tv_nsec};
}

// The image the process runs, as the kernel last knew it: no file system's server is asked (a
// FUSE server is not, even when it admits root). None for anything but a regular file on a block
// device: a server a user runs never has one, and a network file system's attributes may be old.
std::optional<struct statx> imageOnBlockDevice(uint32_t processId) {
    struct statx file {};
    if (statx(AT_FDCWD, ("/proc/" + std::to_string(processId) + "/exe").c_str(), AT_STATX_DONT_SYNC,
              STATX_BASIC_STATS, &file) != 0 ||
        file.stx_dev_major == 0 || !S_ISREG(file.stx_mode))
        return std::nullopt;
    return file;
}

// The device (major, minor) of the image the process runs, from the mapping of its path, read
// without asking the file system that holds it.
std::optional<std::pair<unsigned, unsigned>> imageDeviceOf(uint32_t processId) {
    const std::string folder = "/proc/" + std::to_string(processId);
    std::error_code error;
    const std::string image = std::filesystem::read_symlink(folder + "/exe", error).string();
    std::ifstream maps(folder + "/maps");
    std::string line;
    while (!error && std::getline(maps, line)) {
        std::istringstream fields(line);
        std::string range, mode, offset, device, inode, path;
        fields >> range >> mode >> offset >> device >> inode;
        std::getline(fields >> std::ws, path);
        unsigned major = 0;
        unsigned minor = 0;
        if (path == image && std::sscanf(device.c_str(), "%x:%x", &major, &minor) == 2)
            return std::make_pair(major, minor);
    }
    return std::nullopt;
}

// Whether the process's image lies where a user's own program answers for the file system (FUSE):
// there a read may wait for as long as that program likes, and no bound in time would hold.
bool onUsersFileSystem(uint32_t processId) {
    const std::optional<std::pair<unsigned, unsigned>> device = imageDeviceOf(processId);
    if (!device)
        return true;
    std::ifstream mounts("/proc/" + std::to_string(processId) + "/mountinfo");
    std::string line;
    while (std::getline(mounts, line)) {
        std::istringstream fields(line);
        std::string id, parent, numbers;
        fields >> id >> parent >> numbers;
        unsigned major = 0;
        unsigned minor = 0;
        const size_t separator = line.find(" - ");
        if (separator == std::string::npos || std::sscanf(numbers.c_str(), "%u:%u", &major, &minor) != 2 ||
            std::make_pair(major, minor) != *device)
            continue;
        return line.compare(separator + 3, 4, "fuse") == 0;
    }
    return true;
}

} // namespace

// As /proc shows the process's folder; root for one that may not be looked into, which then is
// shown to root only.
std::optional<uid_t> ProcessImageReader::ownerOf(uint32_t processId) {
    struct stat folder {};
    if (stat(("/proc/" + std::to_string(processId)).c_str(), &folder) != 0)
        return std::nullopt;
    return folder.st_uid;
}

bool ProcessImageReader::identify(uint32_t processId, RunningImage& image, uid_t& owner) {
    image.startTime = platform::processStartTime(static_cast<int>(processId));
    const std::optional<uid_t> found = ownerOf(processId);
    if (image.startTime == 0 || !found)
        return false;
    owner = *found;
    return true;
}

std::optional<RunningImage> ProcessImageReader::confirmed(uint32_t processId, RunningImage image) {
    // A pid handed to a new process while it was read describes neither.
    if (image.path.empty() || image.md5.empty() ||
        platform::processStartTime(static_cast<int>(processId)) != image.startTime)
        return std::nullopt;
    return image;
}

std::optional<RunningImage> ProcessImageReader::read(uint32_t processId, uid_t viewer,
                                                     std::chrono::steady_clock::time_point deadline) {
    RunningImage image;
    uid_t owner = 0;
    if (!identify(processId, image, owner))
        return std::nullopt;
    if (!fromKeptDigest(processId, owner, viewer, image)) {
        if (onUsersFileSystem(processId))
            return std::nullopt;
        const int fd = open(("/proc/" + std::to_string(processId) + "/exe").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return std::nullopt;
        struct stat file {};
        if (fstat(fd, &file) == 0 && S_ISREG(file.st_mode) &&
            pathShown(processId, keyOf(file), owner, viewer, image))
            image.md5 = digestOf(fd, owner, keyOf(file), deadline);
        ::close(fd);
    }
    return confirmed(processId, std::move(image));
}

bool ProcessImageReader::readKept(uint32_t processId, uid_t viewer, std::optional<RunningImage>& image) {
    // The path is looked at a folder at a time: a deeper one waits in its user's line, so that one
    // user's deep folders cost the thread that asks for everyone no more than a plain path.
    const std::string path = runningImageLink(processId);
    if (static_cast<size_t>(std::count(path.begin(), path.end(), '/')) > kMostFoldersOnAsker)
        return false;
    RunningImage read;
    uid_t owner = 0;
    if (!identify(processId, read, owner)) {
        image.reset();
        return true;
    }
    if (!fromKeptDigest(processId, owner, viewer, read))
        return false;
    image = confirmed(processId, std::move(read));
    return true;
}

bool ProcessImageReader::fromKeptDigest(uint32_t processId, uid_t owner, uid_t viewer, RunningImage& image) {
    const std::optional<struct statx> file = imageOnBlockDevice(processId);
    const ImageDigestTable::FileKey key = file ? keyOf(*file) : ImageDigestTable::FileKey{};
    const std::optional<std::string> kept = file ? digests.find(owner, key) : std::nullopt;
    if (!kept)
        return false;
    if (pathShown(processId, key, owner, viewer, image))
        image.md5 = *kept;
    return true;
}

// A process may run another program between any two looks at it, and back again: only the file's
// own identity pairs a path with a digest.
bool ProcessImageReader::pathShown(uint32_t processId, const ImageDigestTable::FileKey& key, uid_t owner,
                                   uid_t viewer, RunningImage& image) {
    image.path = runningImageLink(processId);
    const std::optional<ImagePathCheck::Found> file = paths.look(image.path);
    if (!file || file->device != std::get<0>(key) || file->inode != std::get<1>(key)) {
        image.path.clear();
        return false;
    }
    return viewer == 0 || owner == viewer || ((file->mode & S_IROTH) != 0 && file->foldersOpenToAll);
}

std::string ProcessImageReader::digestOf(int fd, uid_t owner, const ImageDigestTable::FileKey& key,
                                         std::chrono::steady_clock::time_point deadline) {
    if (std::optional<std::string> kept = digests.find(owner, key))
        return *kept;
    if (static_cast<uint64_t>(std::get<2>(key)) > maxBytes)
        return std::string();
    std::string digest = computeDescriptorMd5Hex(fd, maxBytes, deadline);
    // Kept only when the file was not changed while it was read.
    struct stat after {};
    if (digest.empty() || fstat(fd, &after) != 0 || keyOf(after) != key)
        return std::string();
    digests.keep(owner, key, digest);
    return digest;
}

} // namespace zoclientd
