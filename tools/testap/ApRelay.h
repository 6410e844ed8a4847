#pragma once

#include "base/Reference.h"
#include "testap/ApRelayOptions.h"
#include "testap/ApService.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace testap {

class ApDestinationTable;
class ApRelayPoller;
struct ApConnectRequest;

// Relays the client's TCP and UDP flows of one connection to targets of a destination table. CONNECT_REQUEST
// 17 on a client channel: the request is read, its destination looked up, the target connected (TCP) or a
// socket opened for it (UDP), then ACK [17] is sent; after that DATA goes both ways (UDP: one datagram per
// DATA each way), the client's CLOSE ends the flow and a target that closes gets CLOSE [0] sent. A request
// that cannot be read, names no known destination or whose target cannot be reached is answered with an
// ALERT.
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
    void stop() override;

    // Flows open now.
    size_t flowCount() const;
    // Reads the clock again now, for tests that move an injected clock.
    void checkIdleFlows();

private:
    void connect(ApConnection& connection, uint16_t channel, const std::vector<uint8_t>& payload);
    void relayToTarget(ApConnection& connection, uint16_t channel, const std::vector<uint8_t>& payload);
    // The relay thread, started with the first flow; null before.
    Reference<ApRelayPoller> pollerFor(ApConnection& connection);
    Reference<ApRelayPoller> currentPoller() const;

    const std::shared_ptr<const ApDestinationTable> table;
    const ApRelayOptions options;

    mutable std::mutex mutex; // guards poller and stopped
    Reference<ApRelayPoller> poller;
    bool stopped = false;
};

} // namespace testap
