// test-label: unit
// The update settings in the user's hive.
#include "sysint/update/UpdateSettings.h"

#include "base/system/RegistryUtilities.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks how the update switch and the server's address are kept in the user's registry hive. The
// tests write raw values under one key and read them through the settings class, or the other way
// round, so each test first brings its value into a known state.
constexpr const char* kKey = "Software\\Tarnhollow\\Ambrel";

TEST(UpdateSettingsTest, OnlyADwordOneDisablesTheCheck) {
    UpdateSettings::SetAutoUpdateEnabled(true);
    EXPECT_TRUE(UpdateSettings::IsAutoUpdateEnabled());
    // A number other than 1 leaves the check enabled.
    ASSERT_EQ(writeRegistryDword(platform::HKEY_CURRENT_USER, kKey, "DisableAutoUpdate", 2), 0);
    EXPECT_TRUE(UpdateSettings::IsAutoUpdateEnabled());
    // The right digit in the wrong type, a string, does not disable it either. The size 2 counts
    // the terminator.
    ASSERT_EQ(writeRegistryString(platform::HKEY_CURRENT_USER, kKey, "DisableAutoUpdate", "1", 2), 0);
    EXPECT_TRUE(UpdateSettings::IsAutoUpdateEnabled());
    ASSERT_EQ(writeRegistryDword(platform::HKEY_CURRENT_USER, kKey, "DisableAutoUpdate", 1), 0);
    EXPECT_FALSE(UpdateSettings::IsAutoUpdateEnabled());
}

TEST(UpdateSettingsTest, EnablingDeletesTheValue) {
    UpdateSettings::SetAutoUpdateEnabled(false);
    EXPECT_FALSE(UpdateSettings::IsAutoUpdateEnabled());
    UpdateSettings::SetAutoUpdateEnabled(true);
    EXPECT_TRUE(UpdateSettings::IsAutoUpdateEnabled());
    DWORD value = 0;
    // The result 2 is the Windows code for a missing value: enabling removes it instead of storing
    // 0.
    EXPECT_EQ(readRegistryDword(platform::HKEY_CURRENT_USER, kKey, "DisableAutoUpdate", &value), 2);
}

struct SettingsServerCase {
    std::string server;
    uint16_t port;
    bool stored;
    std::string value;
};

class UpdateServerFixture : public testing::TestWithParam<SettingsServerCase> {};

TEST_P(UpdateServerFixture, StoresThePortOnlyWhenItIsNot443) {
    // The earlier value shows that a refused address leaves the stored one alone.
    ASSERT_EQ(writeRegistryString(platform::HKEY_CURRENT_USER, kKey, "UpdateServer", "before", 7), 0);
    EXPECT_EQ(UpdateSettings::setAutoUpdateServer(GetParam().server.c_str(), GetParam().port),
              GetParam().stored);
    EXPECT_EQ(UpdateSettings::getAutoUpdateServer(), GetParam().value);
}

// The limit of 254 characters covers the port suffix: 249 plus the five of ":8443" just fits,
// while 250 gives 255 and is refused.
INSTANTIATE_TEST_SUITE_P(
    Servers, UpdateServerFixture,
    testing::Values(SettingsServerCase{"ap.example.com", 443, true, "ap.example.com"},
                    SettingsServerCase{"ap.example.com", 8443, true, "ap.example.com:8443"},
                    SettingsServerCase{std::string(254, 'a'), 443, true, std::string(254, 'a')},
                    SettingsServerCase{std::string(255, 'a'), 443, false, "before"},
                    SettingsServerCase{std::string(249, 'a'), 8443, true, std::string(249, 'a') + ":8443"},
                    SettingsServerCase{std::string(250, 'a'), 8443, false, "before"}));

} // namespace
