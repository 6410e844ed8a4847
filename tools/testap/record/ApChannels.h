#pragma once

#include "testap/record/ApRecord.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace testap {

// The channels of one connection as the Access Point sees them. The client's channels (ids below
// 0x8000) begin with their first record; the Access Point's own (0x8000 up) with its offer. The
// client may close a channel several times, or one it never used: every CLOSE is accepted. Once
// the Access Point closed a channel, what the client still sends there is ignored, except its
// CLOSE; a request record on a closed client id starts a fresh channel (the client's ids wrap).
// A DNS channel is forgotten once the Access Point answered or alerted on it.
class ApChannels {
public:
    static constexpr uint16_t kFirstApChannel = 0x8000;

    struct Channel {
        uint16_t id = 0;
        bool openedByAp = false;
        uint8_t firstType = 0; // the record that began it (40 for the Access Point's own)
        bool closedByClient = false;
        bool closedByAp = false;
        unsigned pingsSent = 0;     // PINGs the Access Point sent on it
        unsigned pingsAnswered = 0; // the client's ACK [9] on it
        size_t ignored = 0;         // records dropped after the Access Point closed it
    };

    // A free id for a channel of the Access Point, now open.
    uint16_t allocate();
    // A record from the client; false when it is to be ignored.
    bool received(const ApRecord& record);
    // A record the Access Point sent.
    void sent(uint16_t channel, uint8_t type);

    std::optional<Channel> find(uint16_t id) const;
    std::vector<Channel> all() const;
    // Waits until the channel exists and matches; false after the time-out.
    bool waitFor(uint16_t id, const std::function<bool(const Channel&)>& match, int timeoutMs) const;
    bool waitForClientClose(uint16_t id, int timeoutMs) const;
    bool waitForPingAnswers(uint16_t id, unsigned count, int timeoutMs) const;

private:
    static bool startsChannel(uint8_t type);
    Channel& begin(uint16_t id, bool openedByAp, uint8_t type);

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::map<uint16_t, Channel> channels;
    uint16_t nextApChannel = kFirstApChannel;
};

} // namespace testap
