/*
 * Splits a count of seconds into days and time of day, then derives year, month and day by integer
 * division.
 */
#include "platform/crashdump/CivilTime.h"

namespace platform::crashdump {

// The proleptic Gregorian calendar in eras of 400 years, counted from 0000-03-01 so that the
// leap day ends a year.
CivilTime CivilTime::fromSeconds(int64_t seconds) {
    constexpr int64_t secondsPerDay = 86400;
    int64_t days = seconds / secondsPerDay;
    int64_t rest = seconds % secondsPerDay;
    // Division truncates towards zero: -1 gives day 0 and rest -1, corrected to day -1 and 86399,
    // which is 1969-12-31 23:59:59.
    if (rest < 0) {
        rest += secondsPerDay;
        --days;
    }
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t dayOfEra = days - era * 146097;
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Months count from March. 1970-01-01 has dayOfYear 306, so the index is 1532 / 153 = 10,
    // January, and the year needs 1 added.
    const int64_t monthIndex = (5 * dayOfYear + 2) / 153;
    CivilTime time;
    time.day = static_cast<unsigned>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
    time.month = static_cast<unsigned>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
    time.year = static_cast<int>(yearOfEra + era * 400 + (time.month <= 2 ? 1 : 0));
    time.hour = static_cast<unsigned>(rest / 3600);
    time.minute = static_cast<unsigned>(rest % 3600 / 60);
    time.second = static_cast<unsigned>(rest % 60);
    return time;
}

} // namespace platform::crashdump
