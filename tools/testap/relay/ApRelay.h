#pragma once

#include "testap/ApService.h"
#include "testap/relay/ApRelayOptions.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace testap {

class ApDestinationTable;
class ApRelayPoller;
struct ApConnectRequest;

// Relays the client's TCP and UDP flows of one connection to targets of a destination table. CONNECT_REQUEST
// 17 on a client channel: the request is read, its destination looked up, and the relay connects the
// target (TCP) or opens a socket for it (UDP), then sends ACK [17]; after that DATA goes both ways (UDP: one
// datagram per DATA each way), the client's CLOSE ends the flow (what it sent before still reaches the
// target) and a target that closes gets CLOSE [0] sent. A request that cannot be read, names no known
// destination or whose target cannot be reached is answered with an ALERT. The target sockets are served
// on the connection's thread (ApRelayPoller).
class ApRelay : public ApService {
public:
    // ALERT codes of the relay.
    static constexpr uint32_t kMalformedRequest = 1041001;
    static constexpr uint32_t kUnknownDestination = 1041002;
    static constexpr uint32_t kUnreachableDestination = 1041003;
    static constexpr uint32_t kChannelInUse = 1041004;

    ApRelay(std::shared_ptr<const ApDestinationTable> table, ApRelayOptions options = {});
    ~ApRelay() override;

    // For TestAccessPoint::Config::services.
    static ApServiceFactory factory(std::shared_ptr<const ApDestinationTable> table,
                                    ApRelayOptions options = {});

    bool handle(ApConnection& connection, const ApRecord& record) override;
    int eventDescriptor() const override;
    int millisecondsUntilDue() override;
    void serveEvents(bool ready) override;
    void stop() override;

    // Flows open now.
    size_t flowCount() const;
    // Reads the clock again now, for tests that move an injected clock.
    void checkIdleFlows();
    // Waits until a flow's full queue has held the connection's input (ApRelayFlow::kMaxToTarget);
    // false after the time-out.
    bool waitInputHeld(int timeoutMs) const;

private:
    void connect(ApConnection& connection, uint16_t channel, const std::vector<uint8_t>& payload);
    void relayToTarget(ApConnection& connection, uint16_t channel, const std::vector<uint8_t>& payload);
    // Made with the first flow; null before.
    std::shared_ptr<ApRelayPoller> pollerFor(ApConnection& connection);
    std::shared_ptr<ApRelayPoller> currentPoller() const;

    const std::shared_ptr<const ApDestinationTable> table;
    const ApRelayOptions options;

    mutable std::mutex mutex; // guards poller, stopped and holds
    mutable std::condition_variable held;
    std::shared_ptr<ApRelayPoller> poller;
    bool stopped = false;
    unsigned holds = 0; // times the input was held
};

} // namespace testap
