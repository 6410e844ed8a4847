/*
 * Unpacks the bit fields of a DOS timestamp, checks their ranges and lets mktime apply the local
 * zone.
 */
#include "launcher/unzip/DosDateTime.h"

std::optional<timespec> dosDateTimeToTime(uint32_t dosDateTime) {
    // 0x58CF6D45 has the date half 0x58CF, year 44 after 1980, month 6, day 15, and the time half
    // 0x6D45, 13:42 and 5 steps of two seconds: 15 June 2024, 13:42:10.
    const uint32_t date = dosDateTime >> 16;
    const uint32_t time = dosDateTime & 0xffff;
    tm local{};
    local.tm_year = static_cast<int>(date >> 9) + 80;
    local.tm_mon = static_cast<int>(date >> 5 & 0xf) - 1;
    local.tm_mday = static_cast<int>(date & 0x1f);
    local.tm_hour = static_cast<int>(time >> 11);
    local.tm_min = static_cast<int>(time >> 5 & 0x3f);
    local.tm_sec = static_cast<int>(time & 0x1f) * 2;
    // Day 31 passes in every month; mktime carries 31 April over to 1 May.
    if (local.tm_mon < 0 || local.tm_mon > 11 || local.tm_mday == 0 || local.tm_hour > 23 ||
        local.tm_min > 59 || local.tm_sec > 59)
        return std::nullopt;
    // The zone's rules decide whether daylight saving applied then.
    local.tm_isdst = -1;
    const time_t seconds = mktime(&local);
    if (seconds == static_cast<time_t>(-1))
        return std::nullopt;
    return timespec{seconds, 0};
}
