/*
 * Turns the records of client channels into relayed flows. A connect request is parsed, looked up
 * in the table and handed as a new flow to the poller, which does the connecting and the
 * answering; later DATA and CLOSE records find that flow by channel. The poller is made for the
 * first request with a known destination, and the event methods pass their calls on to it, or
 * report nothing to do while there is none. The mutex guards the poller pointer, the stopped flag
 * and the hold count, and is not held during calls into the poller.
 */
#include "testap/relay/ApRelay.h"

#include "base/log/Logger.h"
#include "base/text/SystemErrorText.h"
#include "platform/net/Socket.h"
#include "platform/net/SocketBind.h"
#include "testap/ApConnection.h"
#include "testap/record/ApChannels.h"
#include "testap/record/ApRecord.h"
#include "testap/relay/ApConnectRequest.h"
#include "testap/relay/ApDestinationTable.h"
#include "testap/relay/ApRelayFlow.h"
#include "testap/relay/ApRelayPoller.h"

#include <chrono>
#include <utility>

namespace testap {

ApRelay::ApRelay(std::shared_ptr<const ApDestinationTable> table, ApRelayOptions options)
    : table(std::move(table)), options(options) {}

ApRelay::~ApRelay() {
    stop();
}

ApServiceFactory ApRelay::factory(std::shared_ptr<const ApDestinationTable> table, ApRelayOptions options) {
    // The table pointer and options are captured by value, so the factory can outlive its caller;
    // the relays it makes share one table.
    return [table, options]() -> std::unique_ptr<ApService> {
        return std::make_unique<ApRelay>(table, options);
    };
}

// Returns true for records taken here, even if the request was refused with an ALERT, and false
// for other channels, other types and channels without a flow.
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
    const std::shared_ptr<ApRelayPoller> relay = currentPoller();
    // No poller yet, or none any more after stop, counts as no flow.
    const std::shared_ptr<ApRelayFlow> flow = relay ? relay->find(record.channel) : nullptr;
    if (!flow)
        return false;
    if (record.type == record::kData) {
        // The flow takes the payload into its queue and says what is left to do: First and Full
        // need a turn of the relay, Accepted and Ended need nothing more here.
        switch (flow->fromClient(record.payload)) {
        case ApRelayFlow::Queued::Accepted:
        case ApRelayFlow::Queued::Ended:
            break;
        case ApRelayFlow::Queued::Full:
            connection.holdInput(); // the relay resumes it
            relay->schedule(flow);
            {
                std::lock_guard lock(mutex);
                ++holds;
            }
            // waitInputHeld may be waiting on another thread. The lock is released first, so that
            // the woken thread can take it at once.
            held.notify_all();
            break;
        case ApRelayFlow::Queued::First:
            relay->schedule(flow);
            break;
        case ApRelayFlow::Queued::Dropped:
            LOG_WARNING("testap relay: datagram of %zu bytes on channel %u dropped: %zu wait already",
                        record.payload.size(), static_cast<unsigned>(record.channel),
                        ApRelayFlow::kMaxDatagrams);
            break;
        }
        return true;
    }
    // Out of the table at once, so the channel may carry a new flow; the relay's next turn writes
    // what the client sent before and closes the socket.
    relay->remove(flow);
    // The local shared pointer keeps the flow alive after its removal. A second CLOSE on the
    // channel finds no flow and returns false.
    flow->closeByClient();
    relay->schedule(flow);
    return true;
}

// Each refusal sends one ALERT with its own code and returns before a flow exists, so a refused
// request leaves nothing to undo.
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
    // Checked before the table, so a busy channel gets kChannelInUse even when the new destination
    // is unknown. The flow already there goes on untouched.
    if (const std::shared_ptr<ApRelayPoller> relay = currentPoller(); relay && relay->find(channel)) {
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
    // Asked for last, so that refused requests do not create a poller.
    const std::shared_ptr<ApRelayPoller> relay = pollerFor(connection);
    if (!relay) {
        connection.sendAlert(channel, kUnreachableDestination, "Destination cannot be reached",
                             {{"destination", destination}, {"error", "the relay has stopped"}});
        return;
    }
    // The relay connects, then answers with ACK [17] or an ALERT.
    relay->add(std::make_shared<ApRelayFlow>(channel, request->protocol, *target, destination));
}

// The poller is bound to the connection of the call that makes it, and later calls return the same
// one. Hence one ApRelay must serve one connection only.
std::shared_ptr<ApRelayPoller> ApRelay::pollerFor(ApConnection& connection) {
    std::lock_guard lock(mutex);
    // Without this check, a request arriving after stop would make a new poller that nobody stops.
    if (stopped)
        return {};
    if (!poller) {
        try {
            poller = std::make_shared<ApRelayPoller>(connection, options);
        } catch (const std::exception& error) {
            // The pointer is still null after a failure, so the next connect request tries again.
            LOG_ERROR("testap relay: %s", error.what());
            return {};
        }
    }
    return poller;
}

// Hands out a copy of the shared pointer: the caller's poller stays alive even if stop drops the
// member meanwhile.
std::shared_ptr<ApRelayPoller> ApRelay::currentPoller() const {
    std::lock_guard lock(mutex);
    return poller;
}

int ApRelay::eventDescriptor() const {
    const std::shared_ptr<ApRelayPoller> relay = currentPoller();
    // -1 stands for no descriptor, as no sockets are served before the first flow.
    return relay ? relay->descriptor() : -1;
}

int ApRelay::millisecondsUntilDue() {
    const std::shared_ptr<ApRelayPoller> relay = currentPoller();
    return relay ? relay->timeUntilDue() : -1;
}

void ApRelay::serveEvents(bool ready) {
    if (const std::shared_ptr<ApRelayPoller> relay = currentPoller())
        relay->serve(ready);
}

void ApRelay::stop() {
    std::shared_ptr<ApRelayPoller> ending;
    {
        std::lock_guard lock(mutex);
        // Set under the same lock that takes the poller away, so pollerFor cannot make another in
        // between.
        stopped = true;
        ending = std::move(poller);
    }
    // Called without the lock, so a poller that is slow to stop does not block the other methods.
    // A second stop, such as the destructor's, finds no poller and does nothing.
    if (ending)
        ending->stop();
}

size_t ApRelay::flowCount() const {
    const std::shared_ptr<ApRelayPoller> relay = currentPoller();
    return relay ? relay->size() : 0;
}

bool ApRelay::waitInputHeld(int timeoutMs) const {
    std::unique_lock lock(mutex);
    // The count never goes down, so a hold that came before this call satisfies it at once and a
    // notification cannot be missed.
    return held.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return holds > 0; });
}

void ApRelay::checkIdleFlows() {
    if (const std::shared_ptr<ApRelayPoller> relay = currentPoller())
        relay->wakeUp();
}

} // namespace testap
