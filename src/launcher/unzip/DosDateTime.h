#pragma once

#include <cstdint>
#include <ctime>
#include <optional>

// A DOS date and time (date in the high half) taken as local time, as the time since the epoch;
// none for fields out of range (month 0, hour 24 ...).
std::optional<timespec> dosDateTimeToTime(uint32_t dosDateTime);
