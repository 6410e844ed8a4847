#include "driver/zoclientd/control/ImageDigester.h"

#include "base/system/FileDigest.h"
#include "platform/services/ServiceProcess.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace zoclientd {

namespace {

constexpr uint32_t kLargestProcessId = 0x7FFFFFFF;
// Far more than the held requests a controller is given at a time; past it a request is not read.
constexpr size_t kMaxJobs = 1024;
// Files whose digests are kept; past it they are forgotten and read again when asked.
constexpr size_t kMaxDigests = 4096;

// The effective user of the process, as /proc shows its folder; root for one that may not be
// looked into, which then is shown to root only.
std::optional<uid_t> ownerOf(uint32_t processId) {
    struct stat folder {};
    if (stat(("/proc/" + std::to_string(processId)).c_str(), &folder) != 0)
        return std::nullopt;
    return folder.st_uid;
}

// Whether every user may read the file: it and every folder above it are open to all.
bool openToAll(const std::string& path, const struct stat& file) {
    if ((file.st_mode & S_IROTH) == 0)
        return false;
    for (std::filesystem::path folder = std::filesystem::path(path).parent_path();;
         folder = folder.parent_path()) {
        struct stat entry {};
        if (stat(folder.c_str(), &entry) != 0 || (entry.st_mode & S_IXOTH) == 0)
            return false;
        if (folder == folder.root_path() || folder.empty())
            return true;
    }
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

ImageDigester::ImageDigester(Limits limits) : limits(limits), ready(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    thread = std::thread([this] { run(); });
}

ImageDigester::~ImageDigester() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    changed.notify_all();
    thread.join();
    if (ready >= 0)
        ::close(ready);
}

uint64_t ImageDigester::ask(uint32_t processId, uid_t viewer) {
    std::lock_guard<std::mutex> lock(mutex);
    const uint64_t ticket = nextTicket++;
    if (jobs.size() >= kMaxJobs || processId == 0 || processId > kLargestProcessId) {
        outcomes[ticket] = Outcome{true, std::nullopt};
        return ticket;
    }
    jobs.push_back({ticket, processId, viewer, std::chrono::steady_clock::now()});
    outcomes[ticket] = Outcome{};
    changed.notify_all();
    return ticket;
}

ImageDigester::Outcome ImageDigester::take(uint64_t ticket, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait_until(lock, deadline, [&] {
        const auto found = outcomes.find(ticket);
        return found == outcomes.end() || found->second.done;
    });
    const auto found = outcomes.find(ticket);
    if (found == outcomes.end())
        return Outcome{true, std::nullopt};
    if (!found->second.done)
        return Outcome{};
    Outcome outcome = std::move(found->second);
    outcomes.erase(found);
    return outcome;
}

void ImageDigester::drop(uint64_t ticket) {
    std::lock_guard<std::mutex> lock(mutex);
    outcomes.erase(ticket);
}

void ImageDigester::clearReady() {
    uint64_t count;
    while (::read(ready, &count, sizeof count) > 0) {
    }
}

void ImageDigester::run() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        changed.wait(lock, [this] { return stopping || !jobs.empty(); });
        if (stopping)
            return;
        const Job job = jobs.front();
        jobs.pop_front();
        const bool wanted = outcomes.count(job.ticket) != 0;
        // A request that waited its whole time is no longer worth a read.
        const bool late = std::chrono::steady_clock::now() - job.asked > limits.maxTime;
        std::optional<RunningImage> image;
        if (wanted && !late) {
            lock.unlock();
            image = read(job);
            lock.lock();
        }
        if (const auto found = outcomes.find(job.ticket); found != outcomes.end())
            found->second = Outcome{true, std::move(image)};
        changed.notify_all();
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(ready, &one, sizeof one);
    }
}

std::optional<RunningImage> ImageDigester::read(const Job& job) {
    const auto deadline = std::chrono::steady_clock::now() + limits.maxTime;
    const int pid = static_cast<int>(job.processId);
    RunningImage image;
    image.startTime = platform::processStartTime(pid);
    const std::optional<uid_t> owner = ownerOf(job.processId);
    if (image.startTime == 0 || !owner || onUsersFileSystem(job.processId))
        return std::nullopt;
    const int fd = open(("/proc/" + std::to_string(pid) + "/exe").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat file {};
    if (fstat(fd, &file) == 0 && S_ISREG(file.st_mode)) {
        image.path = runningImagePath(job.processId);
        const bool shown =
            job.viewer == 0 || *owner == job.viewer || (!image.path.empty() && openToAll(image.path, file));
        if (!image.path.empty() && shown)
            image.md5 = digestOf(
                fd,
                FileKey{file.st_dev, file.st_ino, file.st_size, file.st_ctim.tv_sec, file.st_ctim.tv_nsec},
                deadline);
    }
    ::close(fd);
    // A pid handed to a new process while it was read describes neither.
    if (image.path.empty() || image.md5.empty() || platform::processStartTime(pid) != image.startTime)
        return std::nullopt;
    return image;
}

std::string ImageDigester::digestOf(int fd, const FileKey& key,
                                    std::chrono::steady_clock::time_point deadline) {
    if (const auto kept = digests.find(key); kept != digests.end())
        return kept->second;
    if (static_cast<uint64_t>(std::get<2>(key)) > limits.maxBytes)
        return std::string();
    std::string digest = computeDescriptorMd5Hex(fd, limits.maxBytes, deadline);
    // Kept only when the file was not changed while it was read.
    struct stat after {};
    if (digest.empty() || fstat(fd, &after) != 0 ||
        FileKey{after.st_dev, after.st_ino, after.st_size, after.st_ctim.tv_sec, after.st_ctim.tv_nsec} !=
            key)
        return std::string();
    if (digests.size() >= kMaxDigests)
        digests.clear();
    digests.emplace(key, digest);
    return digest;
}

} // namespace zoclientd
