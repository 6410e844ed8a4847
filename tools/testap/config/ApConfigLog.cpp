/*
 * Keeps a bounded record of events that one thread writes and others read or wait for. Writers go
 * through change(), which alters the lists and counters under the mutex and then wakes the
 * waiters; waitUntil() re-evaluates its condition under that same mutex. Readers get copies, so
 * nothing they hold changes or vanishes when an entry is later updated or dropped.
 */
#include "testap/config/ApConfigLog.h"

#include "platform/files/SecureWipe.h"

#include <chrono>

namespace testap {

namespace {

void wipe(ApConfigLog::LoginAnswer& answer) {
    for (std::string& text : answer.strings)
        platform::secureWipe(text);
}

// Must run before the push: it makes room for one entry, so a list never grows past the bound.
template <typename Entry> void keepLatest(std::deque<Entry>& list) {
    if (list.size() == ApConfigLog::kMaxEntries)
        list.pop_front();
}

} // namespace

ApConfigLog::~ApConfigLog() {
    for (LoginAnswer& answer : answerList)
        wipe(answer);
}

std::vector<ApDocumentRequest> ApConfigLog::requests() const {
    std::lock_guard lock(mutex);
    return {requestList.begin(), requestList.end()};
}

std::vector<ApConfigLog::Upload> ApConfigLog::uploads() const {
    std::lock_guard lock(mutex);
    std::vector<Upload> list;
    for (const auto& entry : uploadList)
        list.push_back(entry.second);
    return list;
}

std::vector<ApConfigLog::LoginAnswer> ApConfigLog::loginAnswers() const {
    std::lock_guard lock(mutex);
    return {answerList.begin(), answerList.end()};
}

// Tests the running count, not the list's size: after 300 requests the list holds 256, yet a wait
// for 300 succeeds.
bool ApConfigLog::waitForRequests(size_t count, int timeoutMs) const {
    return waitUntil([&] { return requestCount >= count; }, timeoutMs);
}

bool ApConfigLog::waitForLoginAnswers(size_t count, int timeoutMs) const {
    return waitUntil([&] { return answerCount >= count; }, timeoutMs);
}

// The match function runs with the mutex held, so it must not call back into this log, which would
// deadlock.
std::optional<ApConfigLog::Upload> ApConfigLog::waitForUpload(const UploadMatch& match, int timeoutMs) const {
    std::optional<Upload> found;
    waitUntil(
        [&] {
            for (const auto& entry : uploadList) {
                if (match(entry.second)) {
                    found = entry.second;
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
    return found;
}

template <typename Update> void ApConfigLog::change(Update update) {
    {
        std::lock_guard lock(mutex);
        update();
    }
    // Notifies after the lock is released, so a woken waiter need not block on it again.
    changed.notify_all();
}

void ApConfigLog::addRequest(const ApDocumentRequest& request) {
    change([&] {
        keepLatest(requestList);
        requestList.push_back(request);
        ++requestCount;
    });
}

uint64_t ApConfigLog::addUpload(const Upload& upload) {
    uint64_t serial = 0;
    change([&] {
        keepLatest(uploadList);
        // Serials start at 1, so 0 never names an entry.
        serial = ++uploadCount;
        uploadList.emplace_back(serial, upload);
    });
    return serial;
}

void ApConfigLog::updateUpload(uint64_t serial, const Upload& upload) {
    change([&] {
        for (auto& entry : uploadList) {
            if (entry.first == serial)
                entry.second = upload;
        }
    });
}

void ApConfigLog::addLoginAnswer(LoginAnswer answer) {
    change([&] {
        // Dropping the entry frees its strings without clearing them, so the wipe has to come
        // first.
        if (answerList.size() == kMaxEntries)
            wipe(answerList.front());
        keepLatest(answerList);
        answerList.push_back(std::move(answer));
        ++answerCount;
    });
}

bool ApConfigLog::waitUntil(const std::function<bool()>& done, int timeoutMs) const {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), done);
}

} // namespace testap
