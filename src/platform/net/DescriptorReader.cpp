#include "platform/net/DescriptorReader.h"

#include "platform/services/ServiceProcess.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

namespace platform {

namespace {

// getdents64's record; its size is the record's own length.
struct Entry {
    uint64_t ino;
    int64_t next;
    unsigned short length;
    unsigned char type;
    char name[1];
};

// Room for one numbered entry: a record of at most 32 bytes for a name of up to 12 digits.
constexpr size_t ENTRY_ROOM = 32;
// At most what one listing asks of the kernel at once; at least room for any one record.
constexpr size_t MOST_AT_ONCE = 256;
constexpr size_t LEAST_ROOM = 512;

// The folder's numbered entries from `position`, at most `most`, each given to `take` with its
// inode, where a listing from it begins and where it goes on after it; the others (".", "self",
// "sys") are passed over.
template <typename Take> void listNumbered(int folder, long position, size_t most, Take take) {
    if (lseek(folder, position, SEEK_SET) < 0)
        return;
    alignas(Entry) char buffer[ENTRY_ROOM * MOST_AT_ONCE];
    long at = position;
    for (size_t taken = 0; taken < most;) {
        const size_t room = std::max(std::min(most - taken, MOST_AT_ONCE) * ENTRY_ROOM, LEAST_ROOM);
        const long got = syscall(SYS_getdents64, folder, buffer, room);
        if (got <= 0)
            return;
        for (long offset = 0; offset < got && taken < most;) {
            const auto* entry = reinterpret_cast<const Entry*>(buffer + offset);
            offset += entry->length;
            int number = 0;
            const char* const name = reinterpret_cast<const char*>(entry) + offsetof(Entry, name);
            const auto [end, error] = std::from_chars(name, name + std::strlen(name), number);
            if (error == std::errc() && *end == '\0') {
                take(number, entry->ino, at, static_cast<long>(entry->next));
                ++taken;
            }
            at = static_cast<long>(entry->next);
        }
    }
}

uint64_t socketOfLink(const char* link, ssize_t size) {
    constexpr std::string_view prefix = "socket:[";
    if (size <= static_cast<ssize_t>(prefix.size() + 1) || std::string_view(link, prefix.size()) != prefix ||
        link[size - 1] != ']')
        return 0;
    uint64_t inode = 0;
    std::from_chars(link + prefix.size(), link + size - 1, inode);
    return inode;
}

} // namespace

std::vector<DescriptorReader::Listed> DescriptorReader::processesFrom(long position, size_t most) {
    std::vector<Listed> listed;
    const int folder = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return listed;
    // A pid's entry has the inode of its process's: another process given the pid gets another.
    listNumbered(folder, position, most, [&](int pid, uint64_t ino, long at, long next) {
        listed.push_back({pid, ino, at, next});
    });
    close(folder);
    return listed;
}

int DescriptorReader::lastProcessId() {
    const int fd = open("/proc/sys/kernel/ns_last_pid", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char text[16];
    const ssize_t got = read(fd, text, sizeof text);
    close(fd);
    int pid = 0;
    if (got > 0)
        std::from_chars(text, text + got, pid);
    return pid;
}

int64_t DescriptorReader::effectiveUser(int pid) {
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%d", pid);
    struct stat about {};
    return stat(path, &about) == 0 ? static_cast<int64_t>(about.st_uid) : -1;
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

bool DescriptorReader::descriptorsFrom(int pid, long position, size_t most, std::vector<Held>& held) {
    held.clear();
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%d/fd", pid);
    const int folder = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return false;
    // Read through the folder: a link by its number alone costs less than by its whole path.
    listNumbered(folder, position, most, [&](int fd, uint64_t, long, long next) {
        char name[16];
        char link[64];
        std::snprintf(name, sizeof name, "%d", fd);
        held.push_back({fd, socketOfLink(link, readlinkat(folder, name, link, sizeof link)), next});
    });
    close(folder);
    return true;
}

uint64_t DescriptorReader::socketInode(int pid, int fd) {
    char path[48];
    std::snprintf(path, sizeof path, "/proc/%d/fd/%d", pid, fd);
    char link[64];
    return socketOfLink(link, readlink(path, link, sizeof link));
}

} // namespace platform
