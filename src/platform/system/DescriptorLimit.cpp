#include "platform/system/DescriptorLimit.h"

#include <climits>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <vector>

namespace platform {

uint64_t raiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    return static_cast<uint64_t>(limit.rlim_cur);
}

bool descriptorRoomLeft(unsigned reserve) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return true;
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > static_cast<rlim_t>(INT_MAX))
        return true;
    if (limit.rlim_cur <= reserve)
        return false;
    // A new descriptor takes the lowest free number: while that is among the top reserve numbers,
    // fewer than reserve are free.
    const int probe = eventfd(0, EFD_CLOEXEC);
    if (probe < 0)
        return false;
    if (static_cast<rlim_t>(probe) >= limit.rlim_cur - reserve) {
        close(probe);
        return false;
    }
    // Below it, closed descriptors leave holes, so a low number tells nothing of how many are free
    // above it: the reserve is taken for a moment to count it.
    std::vector<int> taken{probe};
    while (taken.size() < reserve) {
        const int next = eventfd(0, EFD_CLOEXEC);
        if (next < 0)
            break;
        taken.push_back(next);
    }
    const bool room = taken.size() >= reserve;
    for (const int fd : taken)
        close(fd);
    return room;
}

} // namespace platform
