/*
 * Answers connect, data and close records on a client's channels. A connect request is parsed,
 * looked up in the table and opened as a flow, which is then handed to a relay thread that reads
 * from the target. Data and close records find their flow by channel and act on it directly, on
 * the calling thread. The relay thread is made with the first flow that opens. The mutex guards
 * the pointer to it and the stopped flag, and once stopped is set no new relay thread is made.
 */
#include "testap/ApRelay.h"

#include "base/Logger.h"
#include "base/SystemErrorText.h"
#include "platform/Socket.h"
#include "platform/SocketBind.h"
#include "testap/ApChannels.h"
#include "testap/ApConnectRequest.h"
#include "testap/ApConnection.h"
#include "testap/ApDestinationTable.h"
#include "testap/ApRecord.h"
#include "testap/ApRelayFlow.h"
#include "testap/ApRelayPoller.h"

#include <utility>

namespace testap {

ApRelay::ApRelay(std::shared_ptr<const ApDestinationTable> table, ApRelayOptions options)
    : table(std::move(table)), options(options) {}

// A second stop() finds the poller already moved out and returns at once, so an owner may have
// called it before.
ApRelay::~ApRelay() {
    stop();
}

// The lambda holds its own copies, so it can outlive the arguments; the relays it makes share one
// table but have a poller each.
ApServiceFactory ApRelay::factory(std::shared_ptr<const ApDestinationTable> table, ApRelayOptions options) {
    return [table, options]() -> std::unique_ptr<ApService> {
        return std::make_unique<ApRelay>(table, options);
    };
}

// True means the record was dealt with here, even if that ended in an ALERT or a CLOSE. False is
// for foreign channels, other record types, and data or close on a channel without a flow.
bool ApRelay::handle(ApConnection& connection, const ApRecord& record) {
    // Flows run on the client's own channels only.
    if (record.channel == 0 || record.channel >= ApChannels::kFirstApChannel)
        return false;
    if (record.type == record::kConnectRequest) {
        connect(connection, record.channel, record.payload);
        return true;
    }
    if (record.type != record::kData && record.type != record::kClose)
        return false;
    // The local reference keeps the poller alive through this call, even if stop() takes it out of
    // the member meanwhile.
    const Reference<ApRelayPoller> relay = currentPoller();
    const std::shared_ptr<ApRelayFlow> flow = relay ? relay->find(record.channel) : nullptr;
    if (!flow)
        return false;
    if (record.type == record::kData) {
        uint32_t error = 0;
        if (!flow->toTarget(record.payload, error)) {
            LOG_INFO("testap relay: writing to the target of channel %u failed: %s",
                     static_cast<unsigned>(record.channel), systemErrorText(error).c_str());
            // end() sends the CLOSE only if the relay thread has not ended the flow first, so the
            // client gets one CLOSE at most from the two threads.
            flow->end(&connection, 1);
            relay->remove(flow);
        }
        return true;
    }
    LOG_INFO("testap relay: flow on channel %u closed by the client", static_cast<unsigned>(record.channel));
    // No connection is passed because the client closed the channel itself and needs no CLOSE
    // back. Marking the flow ended also stops the relay thread from queueing data it is just
    // reading.
    flow->end(nullptr, 0);
    relay->remove(flow);
    return true;
}

// The checks run from cheap to costly, and each one that fails sends one ALERT and leaves no flow
// behind. The TCP connect blocks the caller for up to connectTimeoutMs.
void ApRelay::connect(ApConnection& connection, uint16_t channel, const std::vector<uint8_t>& payload) {
    std::string why;
    const std::optional<ApConnectRequest> request = ApConnectRequest::parse(payload, why);
    if (!request) {
        LOG_WARNING("testap relay: malformed connect request on channel %u: %s",
                    static_cast<unsigned>(channel), why.c_str());
        connection.sendAlert(channel, kMalformedRequest, "Malformed connect request", {{"reason", why}});
        return;
    }
    const std::string destination = request->destinationText();
    const char* protocol = request->protocol == ApConnectRequest::kUdp ? "UDP" : "TCP";
    // Must come before the flow is opened: add() would otherwise replace the running flow in the
    // table. No poller yet means no channel is in use.
    if (const Reference<ApRelayPoller> relay = currentPoller(); relay && relay->find(channel)) {
        LOG_WARNING("testap relay: connect request on channel %u, which carries a "
                    "flow already",
                    static_cast<unsigned>(channel));
        connection.sendAlert(channel, kChannelInUse, "Channel carries a flow already",
                             {{"channel", std::to_string(channel)}});
        return;
    }
    const std::optional<platform::Ipv4Endpoint> target = table->find(*request);
    if (!target) {
        LOG_WARNING("testap relay: channel %u asks for %s %s, which is not in the "
                    "destination table",
                    static_cast<unsigned>(channel), protocol, destination.c_str());
        connection.sendAlert(channel, kUnknownDestination, "Unknown destination",
                             {{"destination", destination}});
        return;
    }
    uint32_t error = 0;
    // Opened before the poller is asked for, so an unreachable target does not start a thread.
    const std::shared_ptr<ApRelayFlow> flow =
        ApRelayFlow::open(channel, request->protocol, *target, options, error);
    if (!flow) {
        LOG_WARNING("testap relay: channel %u: %s %s cannot be reached: %s", static_cast<unsigned>(channel),
                    protocol, destination.c_str(), systemErrorText(error).c_str());
        connection.sendAlert(channel, kUnreachableDestination, "Destination cannot be reached",
                             {{"destination", destination}, {"error", systemErrorText(error)}});
        return;
    }
    const Reference<ApRelayPoller> relay = pollerFor(connection);
    // Returning here lets go of the only holder of the flow, which closes the target socket.
    if (!relay) {
        connection.sendAlert(channel, kUnreachableDestination, "Destination cannot be reached",
                             {{"destination", destination}, {"error", "the relay has stopped"}});
        return;
    }
    LOG_INFO("testap relay: channel %u: %s %s relayed to %s:%u", static_cast<unsigned>(channel), protocol,
             destination.c_str(), platform::ipv4Text(target->address).c_str(),
             static_cast<unsigned>(platform::portFromNetwork(target->port)));
    // The ACK is queued before the relay thread may queue the target's first bytes.
    connection.sendRecord(channel, record::kAck, {record::kConnectRequest});
    relay->add(flow);
}

// Gives the running poller or starts one; null after stop() or when the thread cannot start.
// Checking and creating under one lock means two callers cannot start two threads, and none starts
// behind a stop().
Reference<ApRelayPoller> ApRelay::pollerFor(ApConnection& connection) {
    std::lock_guard lock(mutex);
    if (stopped)
        return {};
    if (!poller) {
        Reference<ApRelayPoller> made(new ApRelayPoller(connection, options.udpIdleTimeoutMs));
        if (!made->start()) {
            LOG_ERROR("testap relay: the relay thread cannot start");
            return {};
        }
        // Stored only once started, so stop() never joins a thread that did not run, and a failed
        // start is tried again by the next connect.
        poller = made;
    }
    return poller;
}

Reference<ApRelayPoller> ApRelay::currentPoller() const {
    std::lock_guard lock(mutex);
    return poller;
}

void ApRelay::stop() {
    Reference<ApRelayPoller> ending;
    {
        std::lock_guard lock(mutex);
        stopped = true;
        // Setting the flag and taking the poller under the same lock leaves no gap for pollerFor()
        // to make another. The join happens after the lock is released, so currentPoller() does
        // not block while the thread winds down.
        ending = std::move(poller);
    }
    if (!ending)
        return;
    // The order matters: the thread is told to end, waited for, and only then is the table
    // emptied. Flows still open get no CLOSE.
    ending->stop();
    ending->join();
    ending->clear();
}

// Zero before the first flow and again after stop().
size_t ApRelay::flowCount() const {
    const Reference<ApRelayPoller> relay = currentPoller();
    return relay ? relay->size() : 0;
}

// Ends the relay thread's wait early; the idle check comes at the end of the turn that follows.
void ApRelay::checkIdleFlows() {
    if (const Reference<ApRelayPoller> relay = currentPoller())
        relay->wakeUp();
}

} // namespace testap
