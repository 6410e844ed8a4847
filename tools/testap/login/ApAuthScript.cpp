/*
 * Sends scripted login records on a connection and queues the client's answers until a test asks
 * for them. Incoming records enter through received(), which keeps the two answer types and wakes
 * the waiters; waitForAnswer() takes the oldest one of its channel. The mutex guards the queue
 * between the two sides.
 */
#include "testap/login/ApAuthScript.h"

#include "platform/files/SecureWipe.h"
#include "testap/ApConnection.h"

#include <algorithm>
#include <chrono>

namespace testap {

namespace {

void wipe(std::vector<uint8_t>& bytes) {
    platform::secureWipe(bytes.data(), bytes.size());
}

} // namespace

// Answers nobody took are still in the queue and may hold passwords.
ApAuthScript::~ApAuthScript() {
    for (ApRecord& answer : answers)
        wipe(answer.payload);
}

void ApAuthScript::sendAuthRequest(uint16_t channel, uint8_t preselected, const NameValues& mechanisms) {
    connection.sendRecord(channel, record::kAuthRequest, authRequestPayload(preselected, mechanisms));
}

void ApAuthScript::sendAuthChallenge(uint16_t channel, const std::string& mechanism,
                                     const NameValues& pairs) {
    connection.sendRecord(channel, record::kAuthChallenge, authChallengePayload(mechanism, pairs));
}

void ApAuthScript::sendSsoRequest(uint16_t channel, const std::string& title,
                                  const std::vector<SsoField>& fields) {
    connection.sendRecord(channel, record::kSsoRequest, ssoRequestPayload(title, fields));
}

void ApAuthScript::received(const ApRecord& record) {
    if (record.type != record::kAuthChallenge && record.type != record::kSsoResponse)
        return;
    {
        std::lock_guard lock(mutex);
        // The wipe comes before the pop, which frees the buffer with its contents.
        if (answers.size() == kMaxAnswers) {
            wipe(answers.front().payload);
            answers.pop_front();
        }
        answers.push_back(record);
    }
    // All waiters are woken because each may wait for another channel; waking a single one could
    // pick the wrong one and leave the right one asleep.
    arrived.notify_all();
}

std::optional<ApAuthScript::Answer> ApAuthScript::waitForAnswer(uint16_t channel, int timeoutMs) {
    std::unique_lock lock(mutex);
    auto found = answers.end();
    // The predicate runs under the lock at each wake-up and searches afresh, since a push or erase
    // in between invalidates older deque iterators. It also runs a last time at the time-out, so
    // found is current below.
    arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        found = std::find_if(answers.begin(), answers.end(),
                             [channel](const ApRecord& answer) { return answer.channel == channel; });
        return found != answers.end();
    });
    if (found == answers.end())
        return std::nullopt;
    Answer answer;
    answer.type = found->type;
    answer.cancelled = found->payload.empty();
    // The strings are copied out before the payload is wiped.
    answer.strings = payloadStrings(found->payload, &answer.terminated);
    wipe(found->payload);
    answers.erase(found);
    return answer;
}

} // namespace testap
