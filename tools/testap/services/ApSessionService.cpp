/*
 * Notes the keep-alives, logoffs and SSO answers that clients send, so that tests on other threads
 * can read them or wait for them. handle() sorts each record into a Log, which the factory shares
 * among all the services it makes, so the entries outlive any single connection. Changes to the
 * Log go through change(), which updates under the mutex and then wakes the waiters.
 */
#include "testap/services/ApSessionService.h"

#include "base/log/Logger.h"
#include "platform/files/SecureWipe.h"
#include "testap/ApConnection.h"
#include "testap/record/ApRecord.h"

#include <chrono>
#include <utility>

namespace testap {

std::vector<ApSessionService::Channel> ApSessionService::Log::keepAlives() const {
    std::lock_guard lock(mutex);
    return keepAliveList;
}

size_t ApSessionService::Log::logoffs() const {
    std::lock_guard lock(mutex);
    return logoffCount;
}

std::vector<ApSessionService::SsoAnswer> ApSessionService::Log::ssoAnswers() const {
    std::lock_guard lock(mutex);
    return ssoList;
}

bool ApSessionService::Log::waitForKeepAlives(size_t count, int timeoutMs) const {
    // Compares the running total and not the list's length, which stops growing at kMaxEntries.
    return waitUntil([&] { return keepAliveCount >= count; }, timeoutMs);
}

bool ApSessionService::Log::waitForLogoffs(size_t count, int timeoutMs) const {
    return waitUntil([&] { return logoffCount >= count; }, timeoutMs);
}

bool ApSessionService::Log::waitForSsoAnswers(size_t count, int timeoutMs) const {
    return waitUntil([&] { return ssoCount >= count; }, timeoutMs);
}

// update runs with the mutex held, so it may touch the fields directly but must not call a Log
// method that locks.
void ApSessionService::Log::change(const std::function<void()>& update) {
    {
        std::lock_guard lock(mutex);
        update();
    }
    changed.notify_all();
}

void ApSessionService::Log::addKeepAlive(const Channel& channel) {
    change([&] {
        // At the limit the oldest entry makes room, so the list holds the latest kMaxEntries.
        if (keepAliveList.size() == kMaxEntries)
            keepAliveList.erase(keepAliveList.begin());
        keepAliveList.push_back(channel);
        ++keepAliveCount;
    });
}

void ApSessionService::Log::addSsoAnswer(SsoAnswer answer) {
    change([&] {
        if (ssoList.size() == kMaxEntries) {
            // The second string of each pair is wiped before the entry is erased, since freeing a
            // string does not clear its characters.
            for (auto& pair : ssoList.front().pairs)
                platform::secureWipe(pair.second);
            ssoList.erase(ssoList.begin());
        }
        ssoList.push_back(std::move(answer));
        ++ssoCount;
    });
}

bool ApSessionService::Log::waitUntil(const std::function<bool()>& done, int timeoutMs) const {
    std::unique_lock lock(mutex);
    // The condition is tested before any waiting, so a count already reached returns true at once.
    return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), done);
}

ApSessionService::ApSessionService(std::shared_ptr<Log> log) : log(std::move(log)) {}

ApServiceFactory ApSessionService::factory(const std::shared_ptr<Log>& log) {
    return [log] { return std::make_unique<ApSessionService>(log); };
}

bool ApSessionService::handle(ApConnection& connection, const ApRecord& record) {
    const uint64_t id = connection.id();
    // A keep-alive counts only on a client channel and a logoff only on channel 0; on other
    // channels they fall through and are reported as not handled.
    if (record.type == record::kKeepAlive && record.channel != 0) {
        log->addKeepAlive(Channel{id, record.channel});
        return true;
    }
    if (record.type == record::kLogoff && record.channel == 0) {
        LOG_INFO("testap %llu: the client logged its session off", static_cast<unsigned long long>(id));
        log->change([&] { ++log->logoffCount; });
        return true;
    }
    if (record.type == record::kSsoResponse) {
        SsoAnswer answer{id, record.channel, {}};
        const std::vector<std::string> strings = payloadStrings(record.payload);
        // Strings pair up in order, and a last one without a partner gets an empty value: a, b, c
        // gives (a, b) and (c, "").
        for (size_t i = 0; i < strings.size(); i += 2)
            answer.pairs.emplace_back(strings[i], i + 1 < strings.size() ? strings[i + 1] : std::string());
        log->addSsoAnswer(std::move(answer));
        return true;
    }
    return false;
}

bool ApSessionService::requestSso(ApConnection& connection, uint16_t channel, const std::string& title,
                                  const std::vector<SsoField>& fields) {
    // The result covers only the sending. The client's answer comes later through handle() and is
    // awaited with waitForSsoAnswers().
    return connection.sendRecord(channel, record::kSsoRequest, ssoRequestPayload(title, fields));
}

} // namespace testap
