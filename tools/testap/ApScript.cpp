/*
 * Holds the settings that decide how a test server answers, shared between threads under one
 * mutex. Readers get copies, so they use a hook or an answer after the lock is gone, and a change
 * made meanwhile counts from the next read. answerFor combines the handler, the fixed answer and
 * the optional empty records.
 */
#include "testap/ApScript.h"

namespace testap {

void ApScript::setHook(uint8_t type, RecordHook hook) {
    std::lock_guard lock(mutex);
    if (hook)
        hooks[type] = std::move(hook);
    else
        hooks.erase(type);
}

ApScript::RecordHook ApScript::hook(uint8_t type) const {
    std::lock_guard lock(mutex);
    const auto found = hooks.find(type);
    // Returning a copy keeps the function alive while it runs, even if setHook replaces or removes
    // it.
    return found == hooks.end() ? RecordHook() : found->second;
}

void ApScript::setUpgradeAnswer(const UpgradeAnswer& value) {
    std::lock_guard lock(mutex);
    answer = value;
}

void ApScript::setUpgradeHandler(UpgradeHandler value) {
    std::lock_guard lock(mutex);
    handler = std::move(value);
}

UpgradeAnswer ApScript::answerFor(const UpgradeRequest& request) const {
    UpgradeHandler decide;
    UpgradeAnswer result;
    std::optional<uint16_t> emptyChannel;
    {
        // All three are read under one lock, so one answer never mixes settings from before and
        // after a single change.
        std::lock_guard lock(mutex);
        decide = handler;
        result = answer;
        emptyChannel = emptyRecordsChannel;
    }
    // The handler runs unlocked, so it may change the script itself.
    if (decide)
        result = decide(request);
    if (emptyChannel) {
        const std::vector<ApRecord> empty = emptyRecords(*emptyChannel);
        // Appended, so records the answer already carries go out first; this applies to a
        // handler's answer too.
        result.recordsAfterHead.insert(result.recordsAfterHead.end(), empty.begin(), empty.end());
    }
    return result;
}

void ApScript::setLogoutStatus(int status) {
    std::lock_guard lock(mutex);
    logoutStatus = status;
}

UpgradeAnswer ApScript::logoutAnswer() const {
    int status = 200;
    {
        std::lock_guard lock(mutex);
        status = logoutStatus;
    }
    // Other codes get a placeholder phrase: 503 gives "HTTP/1.1 503 Status".
    const char* reason = status == 200   ? "OK"
                         : status == 403 ? "Forbidden"
                         : status == 404 ? "Not Found"
                         : status == 500 ? "Internal Server Error"
                                         : "Status";
    UpgradeAnswer answer;
    answer.statusLine = "HTTP/1.1 " + std::to_string(status) + " " + reason;
    answer.headers = {"Content-Length: 0", "Connection: close"};
    return answer;
}

void ApScript::setSendEmptyRecords(bool on, uint16_t channel) {
    std::lock_guard lock(mutex);
    // The optional holds both switch and channel, because channel 0 is a valid value and cannot
    // mean off.
    emptyRecordsChannel = on ? std::optional<uint16_t>(channel) : std::nullopt;
}

std::vector<ApRecord> ApScript::emptyRecords(uint16_t channel) {
    std::vector<ApRecord> records{{channel, record::kPing, {}}, {0, record::kCookies, {}}};
    for (uint8_t type : {record::kResponse, record::kConfigPart, record::kFilePart, record::kSyncPart,
                         record::kSyncAck, record::kAuth45})
        records.push_back({channel, type, {}});
    return records;
}

} // namespace testap
