#pragma once

#include "testap/record/ApRecord.h"
#include "testap/record/ApRecords.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace testap {

class ApConnection;

// Scripted logins on one connection: sends AUTH_REQUEST 3, AUTH_CHALLENGE 4 and SSO_REQUEST 10
// on a channel and hands the client's answers (4 or 11) back in arrival order. Answers carry
// passwords: they are never logged and wiped when taken or dropped.
class ApAuthScript {
public:
    // Answers nobody has taken yet; at the bound the oldest is dropped (wiped) for the new one.
    static constexpr size_t kMaxAnswers = 64;

    struct Answer {
        uint8_t type = 0;
        bool cancelled = false; // an empty record
        bool terminated = true; // every string ended with a NUL
        std::vector<std::string> strings;
    };

    explicit ApAuthScript(ApConnection& connection) : connection(connection) {}
    ~ApAuthScript();
    ApAuthScript(const ApAuthScript&) = delete;
    ApAuthScript& operator=(const ApAuthScript&) = delete;

    void sendAuthRequest(uint16_t channel, uint8_t preselected, const NameValues& mechanisms);
    void sendAuthChallenge(uint16_t channel, const std::string& mechanism, const NameValues& pairs);
    void sendSsoRequest(uint16_t channel, const std::string& title, const std::vector<SsoField>& fields);

    // Takes the next answer that arrived on the channel; nullopt after the time-out.
    std::optional<Answer> waitForAnswer(uint16_t channel, int timeoutMs);

    // Called by the connection with every record it accepted.
    void received(const ApRecord& record);

private:
    ApConnection& connection;
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<ApRecord> answers;
};

} // namespace testap
