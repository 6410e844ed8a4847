#pragma once

#include "platform/net/Resolve.h"
#include "testap/relay/ApRelayTarget.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace testap {

class ApConnection;

// One relayed flow: a client channel and its target. The connection's thread queues the client's
// data here and the relay, which alone uses the target's socket, writes it; the relay
// also queues what the target sends to the client. Whoever ends the flow first decides whether a
// CLOSE goes out, and nothing is queued on the channel after that, so a channel id the client uses
// again never gets data of the old flow.
class ApRelayFlow {
public:
    // The client's bytes not yet taken by a TCP target. At the bound the connection reads no more
    // records (ApConnection::holdInput) until the relay has written half of them; a hold
    // that lasts ApRelayOptions::targetSendTimeoutMs ends the flow.
    static constexpr size_t kMaxToTarget = 1u << 20;
    // Datagrams not yet sent to a UDP target: further ones are dropped, as a network would.
    static constexpr size_t kMaxDatagrams = 256;

    enum class Queued {
        Accepted, // queued behind others
        First,    // queued on an empty queue: the relay must be told
        Full,     // queued, and the bound is reached: hold the connection's input
        Dropped,  // a datagram over the bound
        Ended,    // the flow has ended: nothing is queued
    };

    ApRelayFlow(uint16_t channel, uint8_t protocol, const platform::Ipv4Endpoint& target,
                std::string destination);
    ApRelayFlow(const ApRelayFlow&) = delete;
    ApRelayFlow& operator=(const ApRelayFlow&) = delete;

    uint16_t channel() const { return channelId; }
    bool isUdp() const { return udp; }
    const platform::Ipv4Endpoint& endpoint() const { return targetEndpoint; }
    // "host:port" as the client asked for it.
    const std::string& destination() const { return destinationText; }

    // Connection thread: the client's DATA, bytes for a TCP target, one datagram for a UDP one.
    Queued fromClient(const std::vector<uint8_t>& payload);
    // Connection thread: the client closed; what it queued still goes out, then the socket closes.
    void closeByClient();

    // Relay thread: appends what the client queued (datagram lengths too, for UDP).
    void take(std::vector<uint8_t>& bytes, std::vector<uint32_t>& lengths);
    // Relay thread: that many bytes left the queues; true when the connection's input was held
    // for this flow and may go on now.
    bool sent(size_t bytes);
    // True when the connection's input was held for this flow: ending the flow resumes it.
    bool releaseHold();
    // Monotonic ms when the hold began; -1 when the input is not held for this flow.
    int64_t heldSince() const;
    bool closedByClient() const;

    // Queues one DATA to the client unless the flow has ended.
    void deliver(ApConnection& connection, const uint8_t* data, size_t size);
    // Ends the flow; the first call only returns true, and sends CLOSE with the reason when a
    // connection is given.
    bool end(ApConnection* connection, uint8_t reason);

    // Relay thread only.
    struct Relayed {
        ApRelayTarget target;
        std::vector<uint8_t> out; // taken from the client's queue, not yet written
        size_t outOffset = 0;
        std::vector<uint32_t> datagrams; // lengths in out (UDP)
        int64_t lastActive = 0;          // monotonic ms: last datagram either way (UDP)
        int64_t connectStart = 0;        // monotonic ms
        bool watchingRoom = false;       // room to send is watched
        bool reading = false;            // in the relay's read set
        uint64_t lastReadTurn = 0;       // the relay's turn that last read it
    } relayed;

private:
    const uint16_t channelId;
    const bool udp;
    const platform::Ipv4Endpoint targetEndpoint;
    const std::string destinationText;

    mutable std::mutex mutex; // guards everything below
    std::vector<uint8_t> inbox;
    std::vector<uint32_t> inboxDatagrams;
    size_t backlog = 0; // bytes in inbox and relayed.out
    bool holding = false;
    int64_t holdStart = 0;
    bool clientClosed = false;
    bool ended = false;
};

} // namespace testap
