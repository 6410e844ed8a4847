// test-label: unit
// The text values of the settings store: how they are stored, read back and refused.
#include "app/api/AmbrelRegistry.h"
#include "app/settings/AmbrelSettings.h"
#include "base/log/Logger.h"
#include "fixtures/log/RecordedLogLines.h"
#include "fixtures/process/UserHiveValue.h"
#include "platform/files/Paths.h"
#include "platform/registry/Registry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Runs the same checks over three text values, the token and the upload and download times, by way
// of a table that holds a setter, a getter and the expected warning for each. The tests follow a
// value from the setter to the raw registry bytes and back through the getter, then cover the
// length limit and a hive that cannot be opened.
struct TextValue {
    const char* name;
    std::function<bool(AmbrelSettings&, const char*)> write;
    std::function<std::string(AmbrelSettings&)> read;
    const char* openFailure;
};

// Keeps GoogleTest from printing the struct, with its std::function members, as raw bytes.
void PrintTo(const TextValue& value, std::ostream* out) {
    *out << value.name;
}

// Each setter logs a text of its own, so the failure test can tell which one reported the problem.
const TextValue kTextValues[] = {
    {AmbrelRegistry::kSettingsTrans, [](AmbrelSettings& s, const char* t) { return s.SetLocalTrans(t); },
     [](AmbrelSettings& s) { return s.GetLocalTrans(); }, "Could not create open local trans key"},
    {AmbrelRegistry::kSettingsUpLoadTime,
     [](AmbrelSettings& s, const char* t) { return s.SetSettingsUpLoadTime(t); },
     [](AmbrelSettings& s) { return s.GetSettingsUpLoadTime(); },
     "Could not create open local SettingsUpLoadTime key"},
    {AmbrelRegistry::kSettingsDownLoadTime,
     [](AmbrelSettings& s, const char* t) { return s.SetSettingsDownLoadTime(t); },
     [](AmbrelSettings& s) { return s.GetSettingsDownLoadTime(); },
     "Could not create open local SettingsDownLoadTime key"},
};

class TextValues : public testing::TestWithParam<TextValue> {};

TEST_P(TextValues, AreStoredAsTextWithTheirNul) {
    AmbrelSettings settings;
    // Reading comes before any write: it must give an empty text and must not create the key as a
    // side effect.
    EXPECT_EQ(GetParam().read(settings), "");
    EXPECT_FALSE(userHiveKeyExists(AmbrelRegistry::kKey));

    ASSERT_TRUE(GetParam().write(settings, "2024-03-01 10:00:00"));
    std::uint32_t type = platform::REG_NONE;
    const std::vector<std::uint8_t> data = readUserHiveValue(AmbrelRegistry::kKey, GetParam().name, &type);
    EXPECT_EQ(type, platform::REG_SZ);
    // The date has 19 characters; the length of 20 takes in the literal's NUL, which has to be
    // among the stored bytes.
    EXPECT_EQ(std::string(data.begin(), data.end()), std::string("2024-03-01 10:00:00", 20));
    EXPECT_EQ(GetParam().read(settings), "2024-03-01 10:00:00");
}

TEST_P(TextValues, ReadEmptyWhenLongerThanTheReadersBuffer) {
    AmbrelSettings settings;
    // 254 characters are the most the getters return. One more is still accepted by the setter,
    // but reads back as an empty text, not as a shortened one.
    const std::string longest(254, 'x');
    ASSERT_TRUE(GetParam().write(settings, longest.c_str()));
    EXPECT_EQ(GetParam().read(settings), longest);
    ASSERT_TRUE(GetParam().write(settings, (longest + "y").c_str()));
    EXPECT_EQ(GetParam().read(settings), "");
}

TEST_P(TextValues, ReportAKeyThatCannotBeCreated) {
    // A folder where the hive's database belongs keeps the hive from opening.
    std::filesystem::create_directories(platform::Paths::userHiveDatabase());
    RecordedLogLines log;
    AmbrelSettings settings;
    // The caller learns of the failure from the result as well as from the log, so both are
    // checked.
    EXPECT_FALSE(GetParam().write(settings, "value"));
    EXPECT_TRUE(log.has(LOG_LEVEL_WARNING, GetParam().openFailure)) << log.all();
}

// The registry value name becomes the test's suffix, so it may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(SyncTexts, TextValues, testing::ValuesIn(kTextValues),
                         [](const testing::TestParamInfo<TextValue>& info) { return info.param.name; });

} // namespace
