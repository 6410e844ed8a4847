#include "platform/system/DescriptorLimit.h"

#include <climits>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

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
    // A new descriptor takes the lowest free number: while that is below the top reserve
    // numbers, at least reserve are free.
    const int probe = eventfd(0, EFD_CLOEXEC);
    if (probe < 0)
        return false;
    close(probe);
    return static_cast<rlim_t>(probe) < limit.rlim_cur - reserve;
}

} // namespace platform
