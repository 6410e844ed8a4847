/*
 * Collects records, upgrade requests and logouts in three lists that only grow, all under one
 * mutex and one condition variable. The add methods append under the lock and notify after
 * releasing it. The wait methods test their condition on entry and again after each wake-up, so an
 * entry logged before the call counts as well. Results are copies and stay valid while other
 * threads append.
 */
#include "testap/ReceivedLog.h"

#include <chrono>

namespace testap {

void ReceivedLog::addRecord(uint64_t connection, const ApRecord& record) {
    {
        std::lock_guard lock(mutex);
        recordList.push_back({connection, record});
    }
    // Waiters on all three lists share this variable; notify_one could wake one whose condition is
    // still false and leave the right one asleep.
    changed.notify_all();
}

void ReceivedLog::addRequest(const UpgradeRequest& request) {
    {
        std::lock_guard lock(mutex);
        requestList.push_back(request);
    }
    changed.notify_all();
}

void ReceivedLog::addLogout(const UpgradeRequest& request) {
    {
        std::lock_guard lock(mutex);
        logoutList.push_back(request);
    }
    changed.notify_all();
}

std::vector<UpgradeRequest> ReceivedLog::logouts() const {
    std::lock_guard lock(mutex);
    return logoutList;
}

std::vector<ReceivedRecord> ReceivedLog::records() const {
    std::lock_guard lock(mutex);
    return recordList;
}

std::vector<UpgradeRequest> ReceivedLog::requests() const {
    std::lock_guard lock(mutex);
    return requestList;
}

std::optional<ReceivedRecord> ReceivedLog::waitForRecord(const RecordMatch& match, int timeoutMs) const {
    std::unique_lock lock(mutex);
    std::optional<ReceivedRecord> found;
    // match runs with the mutex held, so it must not call back into this log: the mutex is not
    // recursive. Each wake-up scans again from the first record.
    changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        for (const ReceivedRecord& entry : recordList) {
            if (match(entry)) {
                found = entry;
                return true;
            }
        }
        return false;
    });
    return found;
}

std::optional<ReceivedRecord> ReceivedLog::waitForRecord(uint16_t channel, uint8_t type,
                                                         int timeoutMs) const {
    return waitForRecord(
        [channel, type](const ReceivedRecord& entry) {
            return entry.record.channel == channel && entry.record.type == type;
        },
        timeoutMs);
}

std::vector<ReceivedRecord> ReceivedLog::waitForRecords(size_t count, int timeoutMs) const {
    std::unique_lock lock(mutex);
    // The outcome of the wait is ignored: after a time-out the list may hold fewer than count
    // records, and otherwise it may hold more, so callers check the size.
    changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return recordList.size() >= count; });
    return recordList;
}

std::optional<UpgradeRequest> ReceivedLog::waitForRequest(size_t index, int timeoutMs) const {
    return waitForEntry(requestList, index, timeoutMs);
}

std::optional<UpgradeRequest> ReceivedLog::waitForLogout(size_t index, int timeoutMs) const {
    return waitForEntry(logoutList, index, timeoutMs);
}

std::optional<UpgradeRequest> ReceivedLog::waitForEntry(const std::vector<UpgradeRequest>& list, size_t index,
                                                        int timeoutMs) const {
    std::unique_lock lock(mutex);
    // Index 0 needs one entry, index 2 needs three. list refers to a growing member, so it is read
    // only under the lock.
    if (!changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return list.size() > index; }))
        return std::nullopt;
    return list[index];
}

} // namespace testap
