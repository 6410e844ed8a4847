/*
 * Checks that ReceivedLog keeps records in order of arrival and lets a test wait for a record or a
 * request, including one that another thread adds during the wait.
 */
#include "testap/ReceivedLog.h"

#include <gtest/gtest.h>

#include <thread>

using testap::ApRecord;
using testap::ReceivedLog;

namespace {

TEST(ReceivedLog, KeepsRecordsInArrivalOrder) {
    ReceivedLog log;
    log.addRecord(1, {0, 9, {}});
    log.addRecord(2, {3, 2, {1, 2}});
    const auto records = log.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].connection, 1u);
    EXPECT_EQ(records[1].record, (ApRecord{3, 2, {1, 2}}));
}

TEST(ReceivedLog, WaitReturnsTheFirstMatchOrNothingAfterTheTimeOut) {
    ReceivedLog log;
    // A time-out of 0 looks at what is there and returns at once.
    EXPECT_FALSE(log.waitForRecord(0, 9, 0));
    log.addRecord(1, {3, 2, {1}});
    log.addRecord(1, {3, 2, {2}});
    const auto found = log.waitForRecord(3, 2, 0);
    ASSERT_TRUE(found);
    // Both records match channel 3 and type 2; the earlier one is returned.
    EXPECT_EQ(found->record.payload, std::vector<uint8_t>{1});
    EXPECT_FALSE(log.waitForRecord(4, 2, 0));
    EXPECT_FALSE(log.waitForRequest(0, 0));
}

TEST(ReceivedLog, WakesAWaiterWhenTheRecordArrives) {
    ReceivedLog log;
    std::thread writer([&] {
        log.addRecord(1, {0, 44, {}});
        testap::UpgradeRequest request;
        request.path = "/zo/tunnel";
        log.addRequest(request);
    });
    // Far longer than the writer needs: the wait ends when the record arrives.
    const auto found = log.waitForRecord(0, 44, 60000);
    const auto request = log.waitForRequest(0, 60000);
    // Joined before the assertions: a failing ASSERT returns from the test, and destroying a
    // thread that is still joinable would end the whole process.
    writer.join();
    ASSERT_TRUE(found);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->path, "/zo/tunnel");
    EXPECT_EQ(log.waitForRecords(1, 0).size(), 1u);
}

} // namespace
