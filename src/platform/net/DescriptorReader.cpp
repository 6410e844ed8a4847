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
// At most what one listing asks of the kernel at once; at least room for any one record (a name of
// up to 255 bytes), so that a short listing does not fill the kernel's answer with more.
constexpr size_t MOST_AT_ONCE = 256;
constexpr size_t LEAST_ROOM = 280;

// The folder's numbered entries from `position`, where it stands, at most `most`, each given to
// `take` with its inode, where a listing from it begins and where it goes on after it, until `take`
// says no more; the others (".", "self", "sys") are passed over.
template <typename Take> void listNumbered(int folder, long position, size_t most, Take take) {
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
                if (!take(number, entry->ino, at, static_cast<long>(entry->next)))
                    return;
                ++taken;
            }
            at = static_cast<long>(entry->next);
        }
    }
}

// The path of an entry of the process's, relative to /proc.
struct InProc {
    InProc(int pid, const char* entry = nullptr, int fd = -1) {
        if (entry == nullptr)
            std::snprintf(path, sizeof path, "%d", pid);
        else if (fd < 0)
            std::snprintf(path, sizeof path, "%d/%s", pid, entry);
        else
            std::snprintf(path, sizeof path, "%d/%s/%d", pid, entry, fd);
    }
    char path[48];
};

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

DescriptorReader::DescriptorReader()
    : proc(open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
      lastPid(open("/proc/sys/kernel/ns_last_pid", O_RDONLY | O_CLOEXEC)) {}

DescriptorReader::~DescriptorReader() {
    if (proc >= 0)
        close(proc);
    if (lastPid >= 0)
        close(lastPid);
}

std::vector<DescriptorReader::Listed> DescriptorReader::processesFrom(long position, size_t most) {
    std::vector<Listed> listed;
    if (lseek(proc, position, SEEK_SET) < 0)
        return listed;
    // A pid's entry has the inode of its process's: another process given the pid gets another.
    listNumbered(proc, position, most, [&](int pid, uint64_t ino, long at, long next) {
        listed.push_back({pid, ino, at, next});
        return true;
    });
    return listed;
}

int DescriptorReader::lastProcessId() {
    char text[16];
    const ssize_t got = pread(lastPid, text, sizeof text, 0);
    int pid = 0;
    if (got > 0)
        std::from_chars(text, text + got, pid);
    return pid;
}

int64_t DescriptorReader::effectiveUser(int pid) {
    struct stat about {};
    return fstatat(proc, InProc(pid).path, &about, 0) == 0 ? static_cast<int64_t>(about.st_uid) : -1;
}

std::vector<uint32_t> DescriptorReader::users(int pid) {
    std::vector<uint32_t> ids;
    const int fd = openat(proc, InProc(pid, "status").path, O_RDONLY | O_CLOEXEC);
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

int DescriptorReader::descriptorCount(int pid) {
    // The descriptor folder's size is its count, without listing it (Linux 6.2 on; 0 before).
    struct stat about {};
    return fstatat(proc, InProc(pid, "fd").path, &about, 0) == 0 ? static_cast<int>(about.st_size) : 0;
}

bool DescriptorReader::descriptorsFrom(int pid, long position, size_t most, uint64_t sought,
                                       std::vector<Held>& held) {
    held.clear();
    const int folder = openat(proc, InProc(pid, "fd").path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return false;
    if (position != 0 && lseek(folder, position, SEEK_SET) < 0) {
        close(folder);
        return true;
    }
    // Read through the folder: a link by its number alone costs less than by its whole path.
    listNumbered(folder, position, most, [&](int fd, uint64_t, long, long next) {
        char name[16];
        char link[64];
        std::snprintf(name, sizeof name, "%d", fd);
        held.push_back({fd, socketOfLink(link, readlinkat(folder, name, link, sizeof link)), next});
        return sought == 0 || held.back().inode != sought;
    });
    close(folder);
    return true;
}

uint64_t DescriptorReader::socketInode(int pid, int fd) {
    char link[64];
    return socketOfLink(link, readlinkat(proc, InProc(pid, "fd", fd).path, link, sizeof link));
}

} // namespace platform
