// test-label: unit
#include "platform/services/ServiceSettings.h"

#include "platform/registry/Registry.h"
#include "platform/services/Services.h"

#include "fixtures/process/ScopedAmbrelRoot.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platform::ServiceSettings;

class ServiceSettingsTest : public testing::Test {
protected:
    void SetUp() override {
        platform::ServiceConfig config;
        config.imagePath = "\"/usr/bin/true\"";
        ASSERT_EQ(services.create("probe", config), 0u);
    }
    // Writes the value straight into the service's registry key, past ServiceSettings, since
    // changeFailureActions() takes only a structure and could not store malformed bytes. The
    // ASSERT leaves this helper alone, not the test that called it.
    void setRaw(const std::vector<uint8_t>& bytes) {
        platform::HKEY key = nullptr;
        const std::string path = std::string(platform::kServicesKey) + "\\probe";
        ASSERT_EQ(
            platform::regOpenKey(platform::HKEY_LOCAL_MACHINE, path.c_str(), platform::KEY_ALL_ACCESS, &key),
            0);
        platform::regSetValue(key, "FailureActions", platform::REG_BINARY, bytes.data(),
                              static_cast<uint32_t>(bytes.size()));
        platform::regCloseKey(key);
    }

    ScopedAmbrelRoot root;
    platform::Services services;
};

TEST_F(ServiceSettingsTest, DescriptionAndFailureActionsReadBackAndGoWithTheRecord) {
    // Starts non-empty, so the check below shows that a record without a description clears the
    // string and still counts as success.
    std::string description = "stale";
    platform::ServiceFailureActions actions;
    EXPECT_EQ(ServiceSettings::queryDescription("probe", description), 0u);
    EXPECT_EQ(description, "");
    EXPECT_EQ(ServiceSettings::queryFailureActions("probe", actions), 0u);
    EXPECT_TRUE(actions.actions.empty());

    EXPECT_EQ(ServiceSettings::changeDescription("probe", "Keeps the probe"), 0u);
    EXPECT_EQ(ServiceSettings::queryDescription("probe", description), 0u);
    EXPECT_EQ(description, "Keeps the probe");
    platform::ServiceFailureActions written;
    written.resetPeriodSeconds = 86400;
    // The delay 70000 does not fit in 16 bits, so it reads back whole only if the full width is
    // stored.
    written.actions = {{platform::kServiceActionRestart, 15}, {platform::kServiceActionRunCommand, 70000}};
    EXPECT_EQ(ServiceSettings::changeFailureActions("probe", written), 0u);
    EXPECT_EQ(ServiceSettings::queryFailureActions("probe", actions), 0u);
    EXPECT_EQ(actions.resetPeriodSeconds, 86400u);
    ASSERT_EQ(actions.actions.size(), 2u);
    EXPECT_EQ(actions.actions[1].type, platform::kServiceActionRunCommand);
    EXPECT_EQ(actions.actions[1].delayMs, 70000u);

    ASSERT_EQ(services.remove("probe"), 0u);
    // Both values were set before the removal. They are kept with the record, so reading one and
    // writing the other now fail alike, and the write must not bring the key back.
    EXPECT_EQ(ServiceSettings::queryDescription("probe", description), platform::kServiceDoesNotExist);
    EXPECT_EQ(ServiceSettings::changeFailureActions("probe", written), platform::kServiceDoesNotExist);
}

TEST_F(ServiceSettingsTest, FailureActionsAreStoredInWindowsLayout) {
    platform::ServiceFailureActions written;
    // Four different bytes show the byte order: 0x01020304 must be stored as 4, 3, 2, 1.
    written.resetPeriodSeconds = 0x01020304;
    written.actions = {{platform::kServiceActionRestart, 0x0A0B}};
    ASSERT_EQ(ServiceSettings::changeFailureActions("probe", written), 0u);
    platform::HKEY key = nullptr;
    const std::string path = std::string(platform::kServicesKey) + "\\probe";
    ASSERT_EQ(platform::regOpenKey(platform::HKEY_LOCAL_MACHINE, path.c_str(), platform::KEY_READ, &key), 0);
    std::vector<uint8_t> bytes(64);
    // In and out: the buffer's capacity goes in and the number of bytes stored comes back, to
    // which the vector is cut before it is compared.
    uint32_t size = static_cast<uint32_t>(bytes.size());
    uint32_t type = 0;
    ASSERT_EQ(platform::regQueryValue(key, "FailureActions", &type, bytes.data(), &size), 0);
    platform::regCloseKey(key);
    bytes.resize(size);
    EXPECT_EQ(type, platform::REG_BINARY);
    // A header of 20 bytes, then 8 for each action. The reset period is at 0 and the count, 1, at
    // 12; the rest of the header is zero. The action's type is at 20 and its delay at 24, where
    // 0x0A0B becomes 0B 0A 0 0.
    const std::vector<uint8_t> expected = {4, 3, 2, 1, 0, 0, 0, 0, 0, 0, 0,    0,    1, 0,
                                           0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0x0B, 0x0A, 0, 0};
    EXPECT_EQ(bytes, expected);
}

TEST_F(ServiceSettingsTest, DamagedFailureActionsAndBadNamesAreRefused) {
    struct Damaged {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    // A value must hold 20 + 8 * count bytes. Count 2 needs 36 and has 28; count 0 needs 20 and
    // has 21. For 0xFFFFFFFF the sum wraps to 12 in 32 bits, which the 20 bytes present would
    // satisfy, so the size has to be checked without overflow.
    const Damaged damaged[] = {
        {"short header", {0, 0, 0, 0}},
        {"count beyond the data",
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}},
        {"odd length", std::vector<uint8_t>(21, 0)},
        {"huge count", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}},
    };
    platform::ServiceFailureActions actions;
    for (const Damaged& item : damaged) {
        SCOPED_TRACE(item.name);
        setRaw(item.bytes);
        EXPECT_EQ(ServiceSettings::queryFailureActions("probe", actions), 13u);
    }
    std::string description;
    // A name becomes part of a registry path, where a backslash would lead into a subkey. Such
    // names are refused as invalid, not reported as absent.
    for (const char* name : {"", "a\\b", "../probe"})
        EXPECT_EQ(ServiceSettings::queryDescription(name, description), platform::kServiceInvalidName)
            << name;
}

} // namespace
