#pragma once

#include "testap/record/ApRecord.h"
#include "testap/upgrade/UpgradeAnswer.h"
#include "testap/upgrade/UpgradeRequest.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace testap {

class ApConnection;

// How the test Access Point answers: the upgrade answer and one hook per record type. A test may
// change it at any time, from any thread; a connection reads it for every request and record.
class ApScript {
public:
    // Called on the connection's thread with the record's channel and payload, except for records
    // the connection ignores (on a channel it closed, see ApChannels). A hook for PING replaces the
    // built-in answer to a PING on channel 0.
    using RecordHook =
        std::function<void(ApConnection& connection, uint16_t channel, const std::vector<uint8_t>& payload)>;
    using UpgradeHandler = std::function<UpgradeAnswer(const UpgradeRequest& request)>;

    // An empty hook removes the one for that type.
    void setHook(uint8_t type, RecordHook hook);
    RecordHook hook(uint8_t type) const;

    // The fixed answer to every upgrade request (a plain 101 until set).
    void setUpgradeAnswer(const UpgradeAnswer& answer);
    // Decides the answer per request instead; an empty handler goes back to the fixed answer.
    void setUpgradeHandler(UpgradeHandler handler);
    UpgradeAnswer answerFor(const UpgradeRequest& request) const;

    // The status of the answer to a logout request ("GET /zo/logout"); 200 until set. The answer
    // has no body and ends the connection.
    void setLogoutStatus(int status);
    UpgradeAnswer logoutAnswer() const;

    // While on, every upgrade answer is followed by emptyRecords(channel).
    void setSendEmptyRecords(bool on, uint16_t channel);
    // One of each record a real Access Point would never send empty: PING on the channel, COOKIES
    // on channel 0, RESPONSE, CONFIG_PART, FILE_PART, SYNC_PART, SYNC_ACK and AUTH_45 on the channel.
    static std::vector<ApRecord> emptyRecords(uint16_t channel);

private:
    mutable std::mutex mutex;
    std::map<uint8_t, RecordHook> hooks;
    UpgradeAnswer answer;
    UpgradeHandler handler;
    int logoutStatus = 200;
    std::optional<uint16_t> emptyRecordsChannel;
};

} // namespace testap
