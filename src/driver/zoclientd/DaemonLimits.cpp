#include "driver/zoclientd/DaemonLimits.h"

#include <cstdlib>

namespace zoclientd {

bool DaemonLimits::set(const std::string& assignment) {
    const size_t equals = assignment.find('=');
    if (equals == std::string::npos || equals + 1 == assignment.size())
        return false;
    const std::string name = assignment.substr(0, equals);
    char* end = nullptr;
    const unsigned long long value = std::strtoull(assignment.c_str() + equals + 1, &end, 10);
    if (*end != '\0' || value == 0)
        return false;
    if (name == "connections-per-owner")
        connectionsPerOwner = value;
    else if (name == "connects-per-owner")
        connectsPerOwner = value;
    else if (name == "waiting-per-owner")
        waitingPerOwner = value;
    else if (name == "connect-timeout-ms")
        connectTimeout = std::chrono::milliseconds(value);
    else if (name == "flows")
        flows = value;
    else if (name == "room-retry-ms")
        roomRetry = std::chrono::milliseconds(value);
    else if (name == "application-probe-ms")
        applicationProbe = std::chrono::milliseconds(value);
    else if (name == "controller-idle-ms")
        controllerIdle = std::chrono::milliseconds(value);
    else
        return false;
    return true;
}

} // namespace zoclientd
