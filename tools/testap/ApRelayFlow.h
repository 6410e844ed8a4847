#pragma once

#include "platform/Resolve.h"
#include "testap/ApRelayOptions.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace testap {

class ApConnection;

// One relayed flow: a client channel and the socket to its target. The connection's thread writes the
// client's data to the target; the relay thread reads what the target sends and queues it to the client.
// Whoever ends the flow first decides whether a CLOSE goes out, and nothing is queued on the channel after
// that, so a channel id the client uses again never gets data of the old flow. The socket is closed when the
// last holder lets the flow go, never under a thread that waits on it.
class ApRelayFlow {
public:
    enum class Read { Data, Nothing, Closed, Failed };

    // Connects to a TCP target or opens a UDP socket for one; null with the Windows error.
    static std::shared_ptr<ApRelayFlow> open(uint16_t channel, uint8_t protocol,
                                             const platform::Ipv4Endpoint& target,
                                             const ApRelayOptions& options, uint32_t& error);
    ~ApRelayFlow();
    ApRelayFlow(const ApRelayFlow&) = delete;
    ApRelayFlow& operator=(const ApRelayFlow&) = delete;

    uint16_t channel() const { return channelId; }
    bool isUdp() const { return udp; }
    int socket() const { return fd; }
    // Monotonic milliseconds of the last datagram either way (UDP).
    int64_t lastActivity() const { return lastActive.load(); }

    // The client's DATA: bytes to a TCP target, one datagram to a UDP one. False, with error, when the flow
    // cannot go on (a UDP datagram that cannot be sent is only dropped).
    bool toTarget(const std::vector<uint8_t>& payload, uint32_t& error);
    // Reads what the target has (without waiting) and queues it as DATA records; buffer is the relay thread's
    // own, one record payload long.
    Read fromTarget(ApConnection& connection, std::vector<uint8_t>& buffer);
    // Ends the flow; the first call only returns true, and sends CLOSE with the reason when a connection is
    // given.
    bool end(ApConnection* connection, uint8_t reason);

private:
    ApRelayFlow(uint16_t channel, bool udp, int socket, const platform::Ipv4Endpoint& target);
    Read streamFromTarget(ApConnection& connection, std::vector<uint8_t>& buffer);
    Read datagramFromTarget(ApConnection& connection, std::vector<uint8_t>& buffer);
    // Queues one DATA unless the flow has ended.
    void deliver(ApConnection& connection, const std::vector<uint8_t>& payload);

    const uint16_t channelId;
    const bool udp;
    const int fd;
    const platform::Ipv4Endpoint target;
    std::atomic<int64_t> lastActive;

    std::mutex mutex; // orders "ended" against what is queued on the channel
    bool ended = false;
};

} // namespace testap
