// test-label: unit
// The owner records a start of the service reads: until it has written what it keeps, a kill at
// any moment leaves every record as it was, so the next start still finds the owners that run.
#include "quillon/address/HelperOwnerRecord.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const HelperOwnerIdentity kRunning{4242, 1000, "boot-a"};
const HelperOwnerIdentity kEnded{4343, 2000, "boot-a"};

TEST(HelperOwnerRecords, AStartKilledBeforeItWroteWhatItKeepsForgetsNoOwner) {
    for (const char* key : {HELPER_ADDRESS_OWNER_KEY, HELPER_SUFFIX_OWNER_KEY}) {
        ASSERT_EQ(helper_owner_record_write(key, "10.9.9.5", {kRunning}), 0);
        ASSERT_EQ(helper_owner_record_write(key, "10.9.9.13", {kEnded, kRunning}), 0);
        const HelperOwnerRecords read = helper_owner_records_read(key);
        ASSERT_EQ(read.size(), 2u) << key;
        // Killed here: nothing is written back.
        const HelperOwnerRecords left = helper_owner_records_read(key);
        ASSERT_EQ(left.size(), 2u) << key;
        ASSERT_EQ(left.at("10.9.9.13").size(), 2u) << key;
        EXPECT_EQ(left.at("10.9.9.13")[1].processId, kRunning.processId) << key;
    }
}

TEST(HelperOwnerRecords, WhatTheStartKeepsStaysAndTheRestGoes) {
    const char* key = HELPER_ADDRESS_OWNER_KEY;
    for (const char* name : {"10.9.9.5", "10.9.9.13", "10.9.9.21", "10.9.9.29"})
        ASSERT_EQ(helper_owner_record_write(key, name, {kRunning}), 0);
    ASSERT_EQ(helper_owner_records_read(key).size(), 4u);
    helper_owner_records_keep(key, {"10.9.9.13", "10.9.9.29", "10.9.9.99"});
    const HelperOwnerRecords left = helper_owner_records_read(key);
    std::vector<std::string> names;
    for (const auto& [name, owners] : left)
        names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"10.9.9.13", "10.9.9.29"}));
    helper_owner_records_keep(key, {});
    EXPECT_TRUE(helper_owner_records_read(key).empty());
}

} // namespace
