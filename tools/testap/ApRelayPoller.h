#pragma once

#include "base/Thread.h"
#include "platform/EventWaker.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace testap {

class ApConnection;
class ApRelayFlow;

// The relay thread of one connection: waits on the target sockets of its flows and on a waker, queues what
// targets send to the client, sends CLOSE when a target closes, and ends UDP flows that stay idle too long
// (by platform::Clock). The connection's thread adds and removes flows.
class ApRelayPoller : public Thread {
public:
    ApRelayPoller(ApConnection& connection, int udpIdleTimeoutMs);

    void run() override;

    // A flow whose ACK is queued.
    void add(const std::shared_ptr<ApRelayFlow>& flow);
    std::shared_ptr<ApRelayFlow> find(uint16_t channel) const;
    // Takes the flow out when it is still the one on its channel.
    void remove(const std::shared_ptr<ApRelayFlow>& flow);
    size_t size() const;
    // Looks at the clock and the sockets again.
    void wakeUp();
    // Ends run(); the owner joins, then calls clear().
    void stop();
    // Lets every flow go (their sockets close once nothing holds them).
    void clear();

private:
    // The flows to wait on, taken again only when the table changed.
    void refresh(std::vector<std::shared_ptr<ApRelayFlow>>& polled, std::vector<int>& sockets);
    // Milliseconds until the first UDP flow is due to end; -1 when none.
    int timeUntilIdle(const std::vector<std::shared_ptr<ApRelayFlow>>& polled) const;
    void endIdle(const std::vector<std::shared_ptr<ApRelayFlow>>& polled);
    void finish(const std::shared_ptr<ApRelayFlow>& flow, uint8_t reason);

    ApConnection& connection;
    const int udpIdleTimeoutMs;
    platform::EventWaker waker;

    mutable std::mutex mutex; // guards everything below
    std::map<uint16_t, std::shared_ptr<ApRelayFlow>> flows;
    uint64_t generation = 0; // counts changes of flows
    bool stopping = false;
};

} // namespace testap
