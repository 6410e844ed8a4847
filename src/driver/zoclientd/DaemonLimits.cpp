/*
 * Parses one NAME=VALUE assignment and stores it in the matching limit. The value is checked
 * before the name is looked up, and each field is written only after both have passed, so a
 * refused assignment leaves the limits as they were.
 */
#include "driver/zoclientd/DaemonLimits.h"

#include <charconv>

namespace zoclientd {

namespace {

// Digits only: no sign, no blank, nothing after, nothing that overflows, 1 to the ceiling.
bool readValue(const std::string& text, unsigned long long ceiling, unsigned long long& value) {
    const char* const end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // An empty text or "-1" fails in from_chars, "12x" stops before the end, and "0" is refused by
    // the value test.
    return error == std::errc() && stop == end && value != 0 && value <= ceiling;
}

} // namespace

bool DaemonLimits::set(const std::string& assignment) {
    // The split is at the first equals sign, so "flows=1=2" leaves "1=2" as the value and is
    // refused.
    const size_t equals = assignment.find('=');
    if (equals == std::string::npos)
        return false;
    const std::string name = assignment.substr(0, equals);
    const std::string text = assignment.substr(equals + 1);
    // The suffix alone picks the ceiling, so the name of a time has to end in "-ms".
    // "flows=1048576" passes and "flows=1048577" does not, while "guard-ms" goes up to 86400000.
    const bool isTime = name.ends_with("-ms");
    unsigned long long value = 0;
    if (!readValue(text, isTime ? kMostMilliseconds : kMostCount, value))
        return false;
    // The narrowing to 32 bits further down loses nothing, because counts end at 1048576.
    if (name == "connections-per-owner")
        connectionsPerOwner = value;
    else if (name == "connects-per-owner")
        connectsPerOwner = value;
    else if (name == "waiting-per-owner")
        waitingPerOwner = value;
    else if (name == "waiting-timeout-ms")
        waitingTimeout = std::chrono::milliseconds(value);
    else if (name == "connect-timeout-ms")
        connectTimeout = std::chrono::milliseconds(value);
    else if (name == "flows")
        flows = value;
    else if (name == "room-retry-ms")
        roomRetry = std::chrono::milliseconds(value);
    else if (name == "application-probe-ms")
        applicationProbe = std::chrono::milliseconds(value);
    else if (name == "connect-rate-per-owner")
        connectRatePerOwner = static_cast<uint32_t>(value);
    else if (name == "datagrams-per-owner")
        datagramsPerOwner = static_cast<uint32_t>(value);
    else if (name == "controller-idle-ms")
        controllerIdle = std::chrono::milliseconds(value);
    else if (name == "controller-load-ms")
        controllerLoad = std::chrono::milliseconds(value);
    else if (name == "guard-ms")
        guardArmed = std::chrono::milliseconds(value);
    else
        return false;
    return true;
}

} // namespace zoclientd
