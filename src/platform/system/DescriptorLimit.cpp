#include "platform/system/DescriptorLimit.h"

#include <dirent.h>
#include <poll.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>

namespace platform {

uint64_t raiseDescriptorLimit() {
    return raiseDescriptorLimit(UINT64_MAX);
}

uint64_t raiseDescriptorLimit(uint64_t most) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    const rlim_t wanted = limit.rlim_max == RLIM_INFINITY || static_cast<uint64_t>(limit.rlim_max) > most
                              ? static_cast<rlim_t>(most)
                              : limit.rlim_max;
    if (limit.rlim_cur != wanted) {
        rlimit changed = limit;
        changed.rlim_cur = wanted;
        if (setrlimit(RLIMIT_NOFILE, &changed) == 0)
            limit = changed;
    }
    return static_cast<uint64_t>(limit.rlim_cur);
}

uint64_t descriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return UINT64_MAX;
    return static_cast<uint64_t>(limit.rlim_cur);
}

size_t openDescriptors() {
    DIR* folder = opendir("/proc/self/fd");
    if (folder == nullptr)
        return 0;
    size_t count = 0;
    while (const dirent* entry = readdir(folder))
        count += entry->d_name[0] != '.' ? 1 : 0;
    closedir(folder);
    // The folder's own.
    return count > 0 ? count - 1 : 0;
}

bool descriptorRoomLeft(unsigned reserve) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return true;
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > static_cast<rlim_t>(INT_MAX))
        return true;
    if (limit.rlim_cur <= reserve)
        return false;
    // Counted without taking any: the process's other threads (its control side) need theirs
    // meanwhile, and a probe that took the reserve for a moment left them none. poll marks every
    // number not open POLLNVAL. New descriptors take the lowest free numbers, so the free ones lie
    // at the top and the count is mostly done in the first batch, from the limit down.
    std::array<pollfd, 256> batch{};
    unsigned free = 0;
    for (int top = static_cast<int>(limit.rlim_cur); top > 0 && free < reserve;) {
        const int count = std::min(top, static_cast<int>(batch.size()));
        top -= count;
        for (int index = 0; index < count; ++index)
            batch[static_cast<size_t>(index)] = pollfd{top + index, 0, 0};
        int ready;
        do
            ready = poll(batch.data(), static_cast<nfds_t>(count), 0);
        while (ready < 0 && errno == EINTR);
        if (ready < 0)
            return false;
        for (int index = 0; index < count; ++index)
            free += (batch[static_cast<size_t>(index)].revents & POLLNVAL) != 0 ? 1 : 0;
    }
    return free >= reserve;
}

} // namespace platform
