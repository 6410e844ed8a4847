#include "platform/net/DescriptorReader.h"

#include "platform/process/Process.h"
#include "platform/services/ServiceProcess.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

namespace platform {

std::vector<int> DescriptorReader::processes() {
    return runningProcessIds();
}

std::vector<uint32_t> DescriptorReader::users(int pid) {
    std::vector<uint32_t> ids;
    const std::string path = "/proc/" + std::to_string(pid) + "/status";
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return ids;
    char text[4096];
    const ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    if (got <= 0)
        return ids;
    const std::string_view status(text, static_cast<size_t>(got));
    const size_t line = status.find("\nUid:");
    if (line == std::string_view::npos)
        return ids;
    const char* at = text + line + 5;
    const size_t lineEnd = status.find('\n', line + 1);
    const char* const end = text + (lineEnd == std::string_view::npos ? status.size() : lineEnd);
    for (int field = 0; field < 4 && at < end; ++field) {
        while (at < end && (*at == ' ' || *at == '\t'))
            ++at;
        uint32_t value = 0;
        const auto [next, error] = std::from_chars(at, end, value);
        if (error != std::errc())
            return {};
        ids.push_back(value);
        at = next;
    }
    return ids;
}

uint64_t DescriptorReader::startTime(int pid) {
    return processStartTime(pid);
}

bool DescriptorReader::mayStillChangeUsers(uint64_t startTime) {
    // Start times are clock ticks since boot, suspend included.
    constexpr long SETTLE_SECONDS = 2;
    timespec now{};
    const long ticks = sysconf(_SC_CLK_TCK);
    if (clock_gettime(CLOCK_BOOTTIME, &now) != 0 || ticks <= 0)
        return true;
    const uint64_t nowTicks =
        static_cast<uint64_t>(now.tv_sec) * static_cast<uint64_t>(ticks) +
        static_cast<uint64_t>(now.tv_nsec) / (1000000000ull / static_cast<uint64_t>(ticks));
    return nowTicks < startTime + static_cast<uint64_t>(SETTLE_SECONDS * ticks);
}

std::vector<int> DescriptorReader::descriptors(int pid) {
    std::vector<int> numbers;
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* entries = opendir(folder.c_str());
    if (entries == nullptr)
        return numbers;
    while (const dirent* entry = readdir(entries)) {
        int fd = 0;
        const char* const name = entry->d_name;
        if (std::from_chars(name, name + std::strlen(name), fd).ec == std::errc())
            numbers.push_back(fd);
    }
    closedir(entries);
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

uint64_t DescriptorReader::socketInode(int pid, int fd) {
    const std::string path = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
    char link[64];
    const ssize_t size = readlink(path.c_str(), link, sizeof link);
    constexpr std::string_view prefix = "socket:[";
    if (size <= static_cast<ssize_t>(prefix.size() + 1) || std::string_view(link, prefix.size()) != prefix ||
        link[size - 1] != ']')
        return 0;
    uint64_t inode = 0;
    std::from_chars(link + prefix.size(), link + size - 1, inode);
    return inode;
}

} // namespace platform
