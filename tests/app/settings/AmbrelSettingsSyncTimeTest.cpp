// test-label: unit
// The time of the last synchronisation, written as display text of the user's locale.
#include "app/api/AmbrelRegistry.h"
#include "app/settings/AmbrelSettings.h"
#include "fixtures/fakes/FakeClock.h"
#include "fixtures/process/ScopedVariable.h"
#include "fixtures/process/UserHiveValue.h"

#include <gtest/gtest.h>

#include <ctime>
#include <ostream>
#include <string>

namespace {

// Checks the text kept for the last synchronisation against a fixed clock, a chosen time zone and
// a chosen locale. Each test sets up the fake clock and the TZ and LC_ALL variables before it
// stores a time, because the text is formatted when it is stored and the getter only hands it
// back.
struct ZoneCase {
    const char* label;
    const char* zone;
    const char* locale;
    const char* text;
};

void PrintTo(const ZoneCase& value, std::ostream* out) {
    *out << value.label;
}

// The fake clock stands at 2023-11-14 22:13:20 UTC.
const ZoneCase kZoneCases[] = {
    {"Utc", "UTC0", "C", "11/14/23 22:13:20"},
    {"EastOfUtcIsTheNextDay", "JST-9", "C", "11/15/23 07:13:20"},
    {"WestOfUtc", "EST5", "C.UTF-8", "11/14/23 17:13:20"},
    {"UnknownLocaleFallsBackToC", "UTC0", "xx_NOWHERE.UTF-8", "11/14/23 22:13:20"},
};

class LastSyncTime : public testing::TestWithParam<ZoneCase> {};

TEST_P(LastSyncTime, IsTheLocalShortDateAndTime) {
    FakeClock clock;
    // POSIX zone strings count hours west of UTC as positive. JST-9 is therefore nine hours ahead
    // and 22:13:20 becomes 07:13:20 on the 15th, while EST5 gives 17:13:20 on the 14th.
    ScopedVariable zone("TZ", GetParam().zone);
    ScopedVariable locale("LC_ALL", GetParam().locale);
    AmbrelSettings settings;
    // Before the first store the getter answers with an empty text.
    EXPECT_EQ(settings.GetLastSyncTime(), "");
    settings.SetLastSyncTime();
    EXPECT_EQ(settings.GetLastSyncTime(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Zones, LastSyncTime, testing::ValuesIn(kZoneCases),
                         [](const testing::TestParamInfo<ZoneCase>& info) { return info.param.label; });

TEST(AmbrelSettingsSyncTime, UpdatingStoresTheCurrentTime) {
    FakeClock clock;
    ScopedVariable zone("TZ", "UTC0");
    ScopedVariable locale("LC_ALL", "C");
    AmbrelSettings settings;
    settings.UpdateLastSyncTime();
    // Moving on by 3600 seconds turns 22:13:20 into 23:13:20, which shows that the second update
    // replaces the first.
    clock.advanceSeconds(3600);
    settings.UpdateLastSyncTime();
    EXPECT_EQ(settings.GetLastSyncTime(), "11/14/23 23:13:20");
    EXPECT_TRUE(userHiveValueExists(AmbrelRegistry::kKey, AmbrelRegistry::kSyncLastTime));
}

} // namespace
