// test-label: unit
// The synchronisation switches: what reads as on, and what the setters leave in the user's key.
#include "app/api/AmbrelRegistry.h"
#include "app/settings/AmbrelSettings.h"
#include "fixtures/process/UserHiveValue.h"
#include "platform/registry/Registry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace {

// Pins down which stored bytes make a synchronisation switch read as on, and what the setters
// write or delete. A table pairs each registry value name with the getter call that reports it, so
// one loop or one parameterised test can serve all six switches. One group writes raw bytes into
// the user's key and reads them through AmbrelSettings; the later tests call the setters and look
// at the key itself. Tests that expect a missing key or value depend on starting from a user hive
// without them.
struct SwitchValue {
    const char* name;
    std::function<bool(AmbrelSettings&)> read;
};

// Tests address these entries by position, and the Range(0, 6) further down has to match their
// number: an entry added here stays out of the reading test until the range grows, and a removed
// one would be indexed past the end.
std::vector<SwitchValue> switchValues() {
    return {
        {AmbrelRegistry::kEnableSyncFavorites, [](AmbrelSettings& s) { return s.GetEnableSync().favorites; }},
        {AmbrelRegistry::kEnableSyncHistorys, [](AmbrelSettings& s) { return s.GetEnableSync().histories; }},
        {AmbrelRegistry::kEnableSyncGeneral, [](AmbrelSettings& s) { return s.GetEnableSync().general; }},
        {AmbrelRegistry::kEnableSyncTrustCmds,
         [](AmbrelSettings& s) { return s.GetEnableSync().trustCommands; }},
        {AmbrelRegistry::kEnableSyncDiagnostic,
         [](AmbrelSettings& s) { return s.GetEnableSync().diagnostic; }},
        {AmbrelRegistry::kEnableAutoSync, [](AmbrelSettings& s) { return s.GetEnableAutoSync(); }},
    };
}

// The label ends up in the test's name, so it has to be unique in the table and made of letters,
// digits or underscores.
struct StoredSwitch {
    const char* label;
    std::uint32_t type;
    std::vector<std::uint8_t> data;
    bool on;
};

// GoogleTest finds this by argument-dependent lookup and shows the label for a parameter; without
// it the struct would be printed as raw bytes.
void PrintTo(const StoredSwitch& value, std::ostream* out) {
    *out << value.label;
}

constexpr std::uint32_t kRegQword = 11;

// The bytes are little-endian, so {1, 0, 0, 0} is 1 while {0, 0, 0, 1} is 16777216 and reads as
// off. The type alone does not decide: binary data holding one counts as on with four bytes or
// with one. Eight bytes are off even though the first four hold one.
const StoredSwitch kStoredSwitches[] = {
    {"Dword1", platform::REG_DWORD, {1, 0, 0, 0}, true},
    {"Dword0", platform::REG_DWORD, {0, 0, 0, 0}, false},
    {"Dword2", platform::REG_DWORD, {2, 0, 0, 0}, false},
    {"TextOne", platform::REG_SZ, {'1', 0}, false},
    {"BinaryFourBytesOfOne", platform::REG_BINARY, {1, 0, 0, 0}, true},
    {"BinaryOneByteOfOne", platform::REG_BINARY, {1}, true},
    {"QwordOne", kRegQword, {1, 0, 0, 0, 0, 0, 0, 0}, false},
    {"BigEndianOne", platform::REG_BINARY, {0, 0, 0, 1}, false},
};

// The int is an index into switchValues(). Combining six switches with eight stored forms gives 48
// tests.
class SwitchReading : public testing::TestWithParam<std::tuple<int, StoredSwitch>> {};

TEST_P(SwitchReading, IsOnOnlyForFourBytesHoldingOne) {
    const SwitchValue value = switchValues()[static_cast<size_t>(std::get<0>(GetParam()))];
    const StoredSwitch& stored = std::get<1>(GetParam());
    // Writes past the setters, which would not produce text, binary or eight-byte data. A failed
    // write ends the test here, as a missing value would otherwise pass for a correct "off".
    ASSERT_TRUE(writeUserHiveValue(AmbrelRegistry::kKey, value.name, stored.type, stored.data));
    AmbrelSettings settings;
    EXPECT_EQ(value.read(settings), stored.on) << value.name;
}

INSTANTIATE_TEST_SUITE_P(AllSwitches, SwitchReading,
                         testing::Combine(testing::Range(0, 6), testing::ValuesIn(kStoredSwitches)),
                         [](const testing::TestParamInfo<SwitchReading::ParamType>& info) {
                             return switchValues()[static_cast<size_t>(std::get<0>(info.param))].name +
                                    std::string("_") + std::get<1>(info.param).label;
                         });

TEST(AmbrelSettingsSwitches, ReadOffWithoutTheKeyAndDoNotCreateIt) {
    AmbrelSettings settings;
    for (const SwitchValue& value : switchValues())
        EXPECT_FALSE(value.read(settings)) << value.name;
    // Checked after the reads, because a getter that opened the key by creating it would leave it
    // behind.
    EXPECT_FALSE(userHiveKeyExists(AmbrelRegistry::kKey));
}

TEST(AmbrelSettingsSwitches, EachFlagIsStoredInItsOwnValue) {
    // The flags are given by position: favorites, histories, general, trustCommands, diagnostic.
    // Turning on one at a time reveals two that are stored under each other's name.
    const std::vector<std::pair<SyncEnableFlags, const char*>> cases = {
        {{true, false, false, false, false}, AmbrelRegistry::kEnableSyncFavorites},
        {{false, true, false, false, false}, AmbrelRegistry::kEnableSyncHistorys},
        {{false, false, true, false, false}, AmbrelRegistry::kEnableSyncGeneral},
        {{false, false, false, true, false}, AmbrelRegistry::kEnableSyncTrustCmds},
        {{false, false, false, false, true}, AmbrelRegistry::kEnableSyncDiagnostic},
    };
    AmbrelSettings settings;
    for (const auto& [flags, onValue] : cases) {
        // The settings object and the hive carry over between rounds, so each call must also
        // remove what the round before stored: in the second round the favorites value has to be
        // gone again.
        settings.SetEnableSync(flags);
        // The loop also covers the auto-sync value, which SetEnableSync must leave absent in every
        // round.
        for (const SwitchValue& value : switchValues()) {
            std::uint32_t type = platform::REG_NONE;
            const std::vector<std::uint8_t> data = readUserHiveValue(AmbrelRegistry::kKey, value.name, &type);
            if (std::string(value.name) == onValue) {
                EXPECT_EQ(type, platform::REG_DWORD) << value.name;
                EXPECT_EQ(data, (std::vector<std::uint8_t>{1, 0, 0, 0})) << value.name;
            } else {
                EXPECT_FALSE(userHiveValueExists(AmbrelRegistry::kKey, value.name))
                    << onValue << " " << value.name;
            }
        }
    }
}

TEST(AmbrelSettingsSwitches, SwitchingOffDeletesAValueThatHeldOne) {
    AmbrelSettings settings;
    // Everything is switched on first so that the later calls have stored values to delete; on an
    // empty key the absence checks would prove nothing.
    settings.SetEnableSync({true, true, true, true, true});
    settings.SetEnableAutoSync(true);
    settings.SetEnableSync({false, true, true, true, true});
    settings.SetEnableAutoSync(false);
    EXPECT_FALSE(userHiveValueExists(AmbrelRegistry::kKey, AmbrelRegistry::kEnableSyncFavorites));
    EXPECT_FALSE(userHiveValueExists(AmbrelRegistry::kKey, AmbrelRegistry::kEnableAutoSync));
    // The four flags that stayed true must survive the call that turned favorites off.
    const SyncEnableFlags flags = settings.GetEnableSync();
    EXPECT_FALSE(flags.favorites);
    EXPECT_TRUE(flags.histories && flags.general && flags.trustCommands && flags.diagnostic);
}

} // namespace
