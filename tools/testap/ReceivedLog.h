#pragma once

#include "testap/record/ApRecord.h"
#include "testap/upgrade/UpgradeRequest.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace testap {

// One record the test Access Point received, with the connection that carried it.
struct ReceivedRecord {
    uint64_t connection = 0;
    ApRecord record;
};

// Everything the test Access Point received, in arrival order, for tests to inspect. Waits end as
// soon as a matching entry is there, or after the time-out.
class ReceivedLog {
public:
    using RecordMatch = std::function<bool(const ReceivedRecord&)>;

    void addRecord(uint64_t connection, const ApRecord& record);
    void addRequest(const UpgradeRequest& request);
    void addLogout(const UpgradeRequest& request);

    std::vector<ReceivedRecord> records() const;
    std::vector<UpgradeRequest> requests() const;
    // The logout requests ("GET /zo/logout"), cookies and all.
    std::vector<UpgradeRequest> logouts() const;

    // The first record (counting from the start of the log) that matches.
    std::optional<ReceivedRecord> waitForRecord(const RecordMatch& match, int timeoutMs) const;
    std::optional<ReceivedRecord> waitForRecord(uint16_t channel, uint8_t type, int timeoutMs) const;
    // Waits until the log holds at least count records; returns them all.
    std::vector<ReceivedRecord> waitForRecords(size_t count, int timeoutMs) const;
    // The request with that index (0 = first received).
    std::optional<UpgradeRequest> waitForRequest(size_t index, int timeoutMs) const;
    std::optional<UpgradeRequest> waitForLogout(size_t index, int timeoutMs) const;

private:
    std::optional<UpgradeRequest> waitForEntry(const std::vector<UpgradeRequest>& list, size_t index,
                                               int timeoutMs) const;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<ReceivedRecord> recordList;
    std::vector<UpgradeRequest> requestList;
    std::vector<UpgradeRequest> logoutList;
};

} // namespace testap
