#pragma once

#include <cstdint>

namespace platform::crashdump {

// A calendar date and time computed by arithmetic alone: the C library's local-time functions
// take locks and read files, which a signal handler must not.
struct CivilTime {
    int year = 1970;
    unsigned month = 1; // 1 to 12
    unsigned day = 1;
    unsigned hour = 0;
    unsigned minute = 0;
    unsigned second = 0;

    // Seconds since 1970-01-01 00:00:00 in the wanted zone (UTC plus the zone's offset).
    static CivilTime fromSeconds(int64_t seconds);
};

} // namespace platform::crashdump
