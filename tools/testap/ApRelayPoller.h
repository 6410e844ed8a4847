#pragma once

#include "base/Thread.h"
#include "platform/EventWaker.h"
#include "testap/ApRelayEvents.h"
#include "testap/ApRelayOptions.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace testap {

class ApConnection;
class ApRelayFlow;

// The relay thread of one connection, the only user of its flows' target sockets: connects to
// targets without waiting (then sends ACK [17], or an ALERT when the target cannot be reached),
// writes what the client queued as far as each target takes it, reads what targets send and queues
// it to the client while the client's queue has room, sends CLOSE when a target closes, and ends
// UDP flows that stay idle too long and TCP flows whose target stops taking data (by
// platform::Clock). The connection's thread adds flows, tells it of their news and takes them out
// of the table.
class ApRelayPoller : public Thread {
public:
    // Throws std::runtime_error when the system cannot give it what it waits with.
    ApRelayPoller(ApConnection& connection, const ApRelayOptions& options);
    ~ApRelayPoller() override;

    void run() override;

    // A flow to connect; it is in the table from now on.
    void add(const std::shared_ptr<ApRelayFlow>& flow);
    std::shared_ptr<ApRelayFlow> find(uint16_t channel) const;
    // The flow has news: data queued on its empty queue, or the client's close.
    void schedule(const std::shared_ptr<ApRelayFlow>& flow);
    // Takes the flow out of the table when it is still the one on its channel.
    void remove(const std::shared_ptr<ApRelayFlow>& flow);
    size_t size() const;
    // Looks at the clock and the sockets again.
    void wakeUp();
    // Ends run(), which closes every target socket; the owner joins, then calls clear().
    void stop();
    void clear();

private:
    void open(const std::shared_ptr<ApRelayFlow>& flow, int64_t now);
    void connected(ApRelayFlow& flow, int64_t now);
    // Writes what the flow's target takes; false when the flow was dropped.
    bool write(ApRelayFlow& flow, int64_t now);
    void writeDatagrams(ApRelayFlow& flow, int64_t now);
    void read(ApRelayFlow& flow, int64_t now);
    void readDatagrams(ApRelayFlow& flow, int64_t now);
    bool roomToClient();
    // Monotonic ms of the flow's time-out; -1 when none.
    int64_t dueTime(ApRelayFlow& flow) const;
    // Milliseconds until the next time-out of a flow; -1 when none.
    int timeUntilDue(int64_t now);
    void endOverdue(int64_t now);
    // ALERT to the client (after a failed or timed-out connect), out of the table, dropped.
    void unreachable(ApRelayFlow& flow, uint32_t error);
    // Out of the table, CLOSE with the reason to the client, socket closed.
    void finish(ApRelayFlow& flow, uint8_t reason);
    // Socket closed and the flow forgotten by the relay thread.
    void drop(ApRelayFlow& flow);

    ApConnection& connection;
    const ApRelayOptions options;
    platform::EventWaker waker;
    ApRelayEvents events{waker};
    std::vector<uint8_t> buffer; // what a target sent, relay thread only
    // Every flow with a socket, relay thread only (a flow the client closed stays until its queue
    // is written).
    std::unordered_map<ApRelayFlow*, std::shared_ptr<ApRelayFlow>> active;
    // The active flows with a time-out: connecting, UDP, or holding the connection's input.
    std::unordered_set<ApRelayFlow*> timed;

    mutable std::mutex mutex; // guards everything below
    std::map<uint16_t, std::shared_ptr<ApRelayFlow>> flows;
    std::vector<std::shared_ptr<ApRelayFlow>> added;
    std::vector<std::shared_ptr<ApRelayFlow>> scheduled;
    bool newsSignalled = false; // the waker is signalled for what added and scheduled hold
    bool stopping = false;
};

} // namespace testap
