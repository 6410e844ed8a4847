/*
 * Passes one flow's bytes between the thread that queues client data and the one that writes to
 * the target, under one mutex. fromClient fills inbox, take empties it, and sent lowers backlog
 * only after the write, so taken but unwritten bytes still count against the bound. Once ended is
 * set, by either side, nothing more is queued in either direction.
 */
#include "testap/relay/ApRelayFlow.h"

#include "platform/system/Clock.h"
#include "testap/ApConnection.h"
#include "testap/record/ApRecord.h"

#include <algorithm>
#include <utility>

namespace testap {

ApRelayFlow::ApRelayFlow(uint16_t channel, uint8_t protocol, const platform::Ipv4Endpoint& target,
                         std::string destination)
    : channelId(channel), udp(protocol == 2), targetEndpoint(target),
      destinationText(std::move(destination)) {}

ApRelayFlow::Queued ApRelayFlow::fromClient(const std::vector<uint8_t>& payload) {
    std::lock_guard lock(mutex);
    // Once ended, the relay may have let go of the flow: nothing would release a hold.
    if (ended)
        return Queued::Ended;
    if (udp && inboxDatagrams.size() >= kMaxDatagrams)
        return Queued::Dropped;
    // Read before the insert: only the empty-to-filled step needs to wake the relay, whose next
    // take gets everything.
    const bool first = inbox.empty();
    inbox.insert(inbox.end(), payload.begin(), payload.end());
    if (udp)
        inboxDatagrams.push_back(static_cast<uint32_t>(payload.size()));
    backlog += payload.size();
    // Tested after queueing, so backlog can pass the bound: 1,048,000 + 1,000 gives 1,049,000,
    // over 1,048,576.
    if (!udp && backlog >= kMaxToTarget) {
        holding = true;
        holdStart = platform::Clock::current().monotonicMilliseconds();
        return Queued::Full;
    }
    return first ? Queued::First : Queued::Accepted;
}

void ApRelayFlow::closeByClient() {
    std::lock_guard lock(mutex);
    clientClosed = true;
    // Makes a later end() return false, so no CLOSE answers the client's own; inbox stays for
    // take.
    ended = true;
}

void ApRelayFlow::take(std::vector<uint8_t>& bytes, std::vector<uint32_t>& lengths) {
    std::lock_guard lock(mutex);
    // Swapping avoids a copy; otherwise unwritten bytes must stay in front, keeping the caller's
    // offset valid.
    if (bytes.empty())
        bytes.swap(inbox);
    else
        bytes.insert(bytes.end(), inbox.begin(), inbox.end());
    inbox.clear();
    lengths.insert(lengths.end(), inboxDatagrams.begin(), inboxDatagrams.end());
    inboxDatagrams.clear();
}

bool ApRelayFlow::sent(size_t bytes) {
    std::lock_guard lock(mutex);
    backlog -= std::min(bytes, backlog);
    // Resuming only below 524,288 bytes keeps the input from flipping at the bound.
    if (!holding || backlog >= kMaxToTarget / 2)
        return false;
    holding = false;
    return true;
}

bool ApRelayFlow::releaseHold() {
    std::lock_guard lock(mutex);
    return std::exchange(holding, false);
}

int64_t ApRelayFlow::heldSince() const {
    std::lock_guard lock(mutex);
    return holding ? holdStart : -1;
}

bool ApRelayFlow::closedByClient() const {
    std::lock_guard lock(mutex);
    return clientClosed;
}

void ApRelayFlow::deliver(ApConnection& connection, const uint8_t* data, size_t size) {
    // Held across queueRecord, so end() cannot slip its CLOSE in after the check.
    std::lock_guard lock(mutex);
    if (!ended)
        connection.queueRecord(channelId, record::kData, data, size);
}

bool ApRelayFlow::end(ApConnection* connection, uint8_t reason) {
    std::lock_guard lock(mutex);
    if (ended)
        return false;
    ended = true;
    if (connection != nullptr)
        connection->closeChannel(channelId, reason);
    return true;
}

} // namespace testap
