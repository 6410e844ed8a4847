#pragma once

#include "platform/net/EventWaker.h"
#include "testap/relay/ApRelayEvents.h"
#include "testap/relay/ApRelayOptions.h"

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

// The relay of one connection, run on the connection's thread (the only user of its flows'
// target sockets), so that a record reaches its target and an answer the client without a hand-off
// between threads: connects to targets without waiting (then sends ACK [17], or an ALERT when the
// target cannot be reached), writes what the client queued as far as each target takes it, reads
// what targets send and queues it to the client while the client's queue has room, sends CLOSE when
// a target closes, and ends UDP flows that stay idle too long and TCP flows whose target stops
// taking data (by platform::Clock). Other threads may look flows up and wake it.
class ApRelayPoller {
public:
    // Throws std::runtime_error when the system cannot give it what it waits with.
    ApRelayPoller(ApConnection& connection, const ApRelayOptions& options);
    // Closes every target socket.
    ~ApRelayPoller();

    // Readable when a target socket or the waker has news.
    int descriptor() const { return events.descriptor(); }
    // Milliseconds until the next time-out of a flow; -1 when none.
    int timeUntilDue();
    // One turn without waiting: opens the flows added, writes those with news, serves the target
    // sockets when ready (what descriptor() said), ends the flows that are overdue.
    void serve(bool ready);

    // A flow to connect; it is in the table from now on.
    void add(const std::shared_ptr<ApRelayFlow>& flow);
    std::shared_ptr<ApRelayFlow> find(uint16_t channel) const;
    // The flow has news: data queued on its empty queue, or the client's close.
    void schedule(const std::shared_ptr<ApRelayFlow>& flow);
    // Takes the flow out of the table when it is still the one on its channel.
    void remove(const std::shared_ptr<ApRelayFlow>& flow);
    size_t size() const;
    // Makes descriptor() readable: the connection's thread looks at the clock and the sockets again.
    void wakeUp();
    // Closes every target socket and forgets every flow.
    void stop();

private:
    void open(const std::shared_ptr<ApRelayFlow>& flow, int64_t now);
    void connected(ApRelayFlow& flow, int64_t now);
    // Writes what the flow's target takes; false when the flow was dropped.
    bool write(ApRelayFlow& flow, int64_t now);
    void writeDatagrams(ApRelayFlow& flow, int64_t now);
    // Reads the readable flows in rounds until they are drained or the client's queue is full.
    void readRounds(int64_t now);
    // One read; true when the socket may hold more.
    bool read(ApRelayFlow& flow, int64_t now);
    void readDatagrams(ApRelayFlow& flow, int64_t now);
    bool roomToClient();
    // Monotonic ms of the flow's time-out; -1 when none.
    int64_t dueTime(ApRelayFlow& flow) const;
    // Signals the waker for news from another thread; the connection's thread serves its own
    // news before it waits.
    void signalNews();
    void endOverdue(int64_t now);
    // ALERT to the client (after a failed or timed-out connect), out of the table, dropped.
    void unreachable(ApRelayFlow& flow, uint32_t error);
    // Out of the table, CLOSE with the reason to the client, socket closed.
    void finish(ApRelayFlow& flow, uint8_t reason);
    // Socket closed and the flow forgotten by the relay.
    void drop(ApRelayFlow& flow);

    ApConnection& connection;
    const ApRelayOptions options;
    platform::EventWaker waker;
    ApRelayEvents events{waker};
    std::vector<uint8_t> buffer; // what a target sent
    // Every flow with a socket (a flow the client closed stays until its queue is written);
    // connection thread only, as is everything down to the mutex.
    std::unordered_map<ApRelayFlow*, std::shared_ptr<ApRelayFlow>> active;
    // The active flows with a time-out: connecting, UDP, or holding the connection's input.
    std::unordered_set<ApRelayFlow*> timed;
    std::vector<std::shared_ptr<ApRelayFlow>> opening;
    std::vector<std::shared_ptr<ApRelayFlow>> news;
    std::vector<ApRelayEvents::Ready> ready;
    std::vector<ApRelayFlow*> reading; // this turn's readable flows
    uint64_t turn = 0;                 // serve() calls that found sockets ready

    mutable std::mutex mutex; // guards everything below
    std::map<uint16_t, std::shared_ptr<ApRelayFlow>> flows;
    std::vector<std::shared_ptr<ApRelayFlow>> added;
    std::vector<std::shared_ptr<ApRelayFlow>> scheduled;
    bool newsSignalled = false; // the waker is signalled for what added and scheduled hold
};

} // namespace testap
