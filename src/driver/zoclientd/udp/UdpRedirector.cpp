/*
 * Runs the datagram relay as one poll loop over four descriptors: stop, replies from the lower
 * relay, caught datagrams, and the request to end all flows. A caught datagram goes to its open
 * flow, joins a waiting one, or starts a new one once there is room and its process is known.
 * Replies come back through the receive handler to deliver. The flow table and the map of opened
 * address objects have no lock, so they belong to the loop's thread while it runs; other threads
 * signal it through the event descriptors.
 */
#include "driver/zoclientd/udp/UdpRedirector.h"

#include "driver/kshim/tdi/TdiEvents.h"
#include "driver/zoclientd/rules/OwnTraffic.h"
#include "driver/zoclientd/rules/RedirectionRules.h"
#include "driver/zoclientd/transport/TransportAddressRecord.h"
#include "platform/net/SocketPeer.h"
#include "platform/net/TransparentUdp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace zoclientd {

namespace {

// Refusals are said at most this often, with their count, so a flood cannot flood the log.
constexpr std::chrono::seconds kRefusalLogInterval{10};
// Caught datagrams read per round, so that replies are served between them.
constexpr int kCaughtBatch = 64;
// How often a waiting flow's sender is looked for again: often enough that a query waits a few
// look-ups' time, seldom enough that the waiting cost the thread little beside its datagrams.
constexpr std::chrono::milliseconds kLookUpPace{2};

std::string text(const platform::Ipv4Endpoint& endpoint) {
    in_addr address{endpoint.address};
    char dotted[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, dotted, sizeof dotted);
    return std::string(dotted) + ":" + std::to_string(ntohs(endpoint.port));
}

} // namespace

// The application's receive-datagram handler, as the core calls it through its wrapper.
struct UdpRedirectorHandler {
    static kshim::NTSTATUS receiveDatagram(void* context, kshim::LONG sourceLength, void* source, kshim::LONG,
                                           void*, kshim::ULONG, kshim::ULONG indicated, kshim::ULONG,
                                           kshim::ULONG* taken, void* tsdu, kshim::Irp** more) {
        // The context is the OpenFlow registered in openFlow; it stays valid until closeFlow
        // erases it.
        auto* flow = static_cast<UdpRedirector::OpenFlow*>(context);
        *taken = indicated;
        *more = nullptr;
        // A reply whose source record cannot be read is dropped, though its bytes are still
        // reported as taken.
        if (const auto from = readTransportAddressRecord(source, sourceLength))
            flow->redirector->deliver(flow->application, *from, static_cast<const uint8_t*>(tsdu), indicated);
        return ::STATUS_SUCCESS;
    }
};

UdpRedirector::UdpRedirector(UdpRelay& relay, UdpFlowTable::Clock clock, size_t maxFlows,
                             std::shared_ptr<platform::SocketHolders> holders)
    : lowerRelay(relay), flows(maxFlows, std::move(clock)),
      holders(holders != nullptr ? std::move(holders) : std::make_shared<platform::SocketHolders>()),
      stopFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)), endAllFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      buffer(65535) {}

// The thread is joined first, since closing the flows touches maps it uses without a lock.
UdpRedirector::~UdpRedirector() {
    stop();
    closeAllFlows();
    if (listener >= 0)
        close(listener);
    close(stopFd);
    close(endAllFd);
}

bool UdpRedirector::listen() {
    listener = platform::openTransparentUdpReceiver({htonl(INADDR_LOOPBACK), 0});
    return listener >= 0;
}

uint16_t UdpRedirector::port() const {
    return listener < 0 ? 0 : ntohs(platform::boundEndpoint(listener).port);
}

void UdpRedirector::start() {
    thread = std::thread([this] { run(); });
}

// Does nothing when the thread was never started or is already joined, so the destructor may call
// it again after an explicit stop.
void UdpRedirector::stop() {
    if (!thread.joinable())
        return;
    const uint64_t one = 1;
    if (write(stopFd, &one, sizeof one) != sizeof one)
        syslog(LOG_ERR, "cannot stop the datagram relay: %s", std::strerror(errno));
    thread.join();
}

void UdpRedirector::endAllFlows() {
    const uint64_t one = 1;
    if (write(endAllFd, &one, sizeof one) != sizeof one)
        syslog(LOG_ERR, "cannot end the datagram flows: %s", std::strerror(errno));
}

void UdpRedirector::run() {
    for (;;) {
        std::optional<std::chrono::milliseconds> idle = flows.untilNextExpiry();
        // While flows wait for their senders the loop wakes at the look-up pace, even when no open
        // flow is due. With a pace of 2 ms the poll below gets 3; with nothing open and nothing
        // waiting it gets -1 and sleeps until a descriptor is ready.
        if (!awaiting.empty())
            idle = std::min(idle.value_or(kLookUpPace), kLookUpPace);
        // Rounded up, so the wait never ends just before the flow is due and spins.
        if (!serveOnce(idle ? static_cast<int>(std::min<int64_t>(idle->count() + 1, 60000)) : -1))
            return;
    }
}

bool UdpRedirector::serveOnce(int timeoutMs) {
    // A socket not yet made (-1) is left out of the wait.
    pollfd waits[4] = {
        {stopFd, POLLIN, 0}, {lowerRelay.readyFd(), POLLIN, 0}, {listener, POLLIN, 0}, {endAllFd, POLLIN, 0}};
    if (poll(waits, 4, timeoutMs) > 0) {
        if ((waits[0].revents & POLLIN) != 0)
            return false;
        // Datagrams caught just before control ended are served first, so that their flows end too.
        if ((waits[1].revents & POLLIN) != 0)
            lowerRelay.serve();
        if ((waits[2].revents & POLLIN) != 0)
            receiveCaught();
        if ((waits[3].revents & POLLIN) != 0)
            endFlowsIfAsked();
    }
    // Done after each round, also one that timed out, because the timeout run computes is meant
    // for just these two steps.
    lookForAwaitedSenders();
    endIdleFlows();
    return true;
}

void UdpRedirector::endFlowsIfAsked() {
    uint64_t asked = 0;
    // Reading resets the event counter, so several requests made before this round end the flows
    // once. The descriptor does not block, so a read with nothing asked simply fails.
    if (read(endAllFd, &asked, sizeof asked) != sizeof asked)
        return;
    if (const size_t ended = closeAllFlows())
        syslog(LOG_INFO, "control ended: %zu datagram flows closed", ended);
}

size_t UdpRedirector::closeAllFlows() {
    const std::vector<kshim::FileObject*> ended = flows.clear();
    for (kshim::FileObject* address : ended)
        closeFlow(address);
    // Waiting flows have no address object yet, so they are just discarded and counted.
    return ended.size() + awaiting.clear();
}

void UdpRedirector::receiveCaught() {
    for (int round = 0; round < kCaughtBatch; ++round) {
        platform::Ipv4Endpoint source;
        platform::Ipv4Endpoint destination;
        const ssize_t got =
            platform::receiveRedirectedDatagram(listener, buffer.data(), buffer.size(), source, destination);
        // A negative result ends the batch; a datagram of length 0 is a valid one and goes on.
        if (got < 0)
            return;
        // Straight to this socket, not caught by the table: a flow would send it here again.
        if (isLoopback(destination)) {
            syslog(LOG_DEBUG, "a datagram from %s came straight to %s: dropped", text(source).c_str(),
                   text(destination).c_str());
            continue;
        }
        platform::SocketPeer sender;
        // The tests run in this order so that the kernel is asked about the socket only for a flow
        // neither open nor waiting. For the other two `sender` stays unfilled, which does no harm
        // as long as relay handles both before it uses the owner or asks for the process.
        if (flows.use({source, destination}) == nullptr && !awaiting.waits({source, destination}) &&
            !platform::redirectedDatagramSocket(source, destination, sender)) {
            // The sending socket is gone, so nobody would take a reply.
            syslog(LOG_DEBUG, "a datagram from %s to %s has no application behind it: dropped",
                   text(source).c_str(), text(destination).c_str());
            continue;
        }
        // The process behind the user's last new flow is looked at first: a busy sender's new
        // flows then cost what is new since. A look-up not through waits for the user's next turn.
        const auto processOf = [this, sender]() -> int {
            const auto last = lastSenders.find(sender.uid);
            const int process =
                holders->holderOf(sender.inode, sender.uid, last == lastSenders.end() ? 0 : last->second);
            // Tested before the check for no process, so that "not yet" is passed on as it is and
            // never turned into 0. Nor does it replace the remembered process.
            if (process == platform::SocketHolders::kNotYet)
                return process;
            if (process <= 0 || heldByDaemon(process))
                return 0;
            lastSenders[sender.uid] = process;
            return process;
        };
        relay(sender.uid, processOf, source, destination, buffer.data(), static_cast<size_t>(got));
    }
}

void UdpRedirector::relay(uint32_t owner, kshim::HANDLE processId, const platform::Ipv4Endpoint& source,
                          const platform::Ipv4Endpoint& destination, const uint8_t* bytes, size_t length) {
    relay(
        owner, [processId] { return static_cast<int>(processId); }, source, destination, bytes, length);
}

// The steps go from cheap to costly: an open flow, a waiting one, room in the table, and last the
// process. A flood that finds no room thus costs no process look-up.
void UdpRedirector::relay(uint32_t owner, const ProcessOf& processOf, const platform::Ipv4Endpoint& source,
                          const platform::Ipv4Endpoint& destination, const uint8_t* bytes, size_t length) {
    const UdpFlowKey key{source, destination};
    if (kshim::FileObject* address = flows.use(key)) {
        // Each address in the flow table must have its entry in `opened`; a missing one would be
        // created here as a null pointer and then followed. openFlow adds the entry before the
        // flow is listed, and closeFlow removes it after the flow has left the table.
        opened[address]->layer->sendDatagram(address, destination,
                                             std::vector<uint8_t>(bytes, bytes + length), nullptr);
        return;
    }
    // join also returns true for a datagram it had to drop, so roomFor is reached only for a flow
    // not seen yet.
    if (awaiting.join(key, bytes, length) || !roomFor(key, owner))
        return;
    const int processId = processOf();
    if (processId == platform::SocketHolders::kNotYet) {
        // The room just made is not reserved while the flow waits, so lookForAwaitedSenders has to
        // ask for it again.
        if (awaiting.wait(key, owner, processOf, flows.now(), bytes, length))
            ++awaitedFlows;
        else
            syslog(LOG_DEBUG,
                   "uid %u has %zu bytes of datagrams waiting for their senders: one from %s dropped", owner,
                   UdpFlowsAwaitingSenders::kBytesPerOwner, text(source).c_str());
        return;
    }
    open(key, owner, processId, {std::vector<uint8_t>(bytes, bytes + length)});
}

bool UdpRedirector::roomFor(const UdpFlowKey& key, uint32_t owner) {
    std::vector<kshim::FileObject*> ended;
    bool room = flows.makeRoom(owner, ended);
    // Flows past their idle time leave the table at the end of a round, so some may still fill it
    // now. They are swept out and the question is put once more before the flow is refused.
    if (!room) {
        endIdleFlows();
        room = flows.makeRoom(owner, ended);
    }
    // Counts the flows ended to make room, the owner's own included, but not those the idle sweep
    // closed.
    crowdedOut += ended.size();
    for (kshim::FileObject* crowded : ended)
        closeFlow(crowded);
    if (!room)
        refuse(key, owner);
    return room;
}

void UdpRedirector::open(const UdpFlowKey& key, uint32_t owner, int processId,
                         const std::vector<std::vector<uint8_t>>& datagrams) {
    if (processId <= 0) {
        // The sending socket is gone, so nobody would take a reply; or it is the daemon's own.
        syslog(LOG_DEBUG, "a datagram from %s to %s has no application behind it: dropped",
               text(key.application).c_str(), text(key.destination).c_str());
        return;
    }
    kshim::FileObject* address = openFlow(static_cast<kshim::HANDLE>(processId), key.application);
    if (address == nullptr)
        return;
    flows.add(key, owner, address);
    for (const std::vector<uint8_t>& datagram : datagrams)
        opened[address]->layer->sendDatagram(address, key.destination, datagram, nullptr);
}

void UdpRedirector::lookForAwaitedSenders() {
    if (awaiting.empty() || flows.now() < nextLookUp)
        return;
    nextLookUp = flows.now() + kLookUpPace;
    // One look-up per user and turn, so a user with a hundred waiting flows takes no more of the
    // thread than a user with one. owners returns a copy, which lets take erase a line during the
    // loop.
    for (const uint32_t owner : awaiting.owners()) {
        const UdpFlowsAwaitingSenders::Flow& oldest = awaiting.oldestOf(owner);
        const int processId = oldest.processOf();
        // Judged after the look-up, so a process found in the very turn that reaches the 10 s
        // still gets its flow.
        const bool expired = flows.now() - oldest.since >= UdpFlowsAwaitingSenders::kWait;
        if (processId == platform::SocketHolders::kNotYet && !expired)
            continue;
        // This moves the flow out of the table, so `oldest` must not be used from here on.
        const UdpFlowsAwaitingSenders::Flow flow = awaiting.take(owner);
        if (processId == platform::SocketHolders::kNotYet)
            syslog(LOG_NOTICE,
                   "the sender of %zu datagrams from %s to %s, uid %u, was not found in %lld s: dropped",
                   flow.datagrams.size(), text(flow.key.application).c_str(),
                   text(flow.key.destination).c_str(), owner,
                   static_cast<long long>(UdpFlowsAwaitingSenders::kWait.count()));
        else if (processId == 0 || roomFor(flow.key, owner))
            open(flow.key, owner, processId, flow.datagrams);
    }
}

kshim::FileObject* UdpRedirector::openFlow(kshim::HANDLE processId,
                                           const platform::Ipv4Endpoint& application) {
    // Kept on the heap because its address becomes the handler's context: moving the pointer into
    // the map leaves the object where it is. If the core refuses the address, the layer is freed
    // on return.
    auto flow = std::make_unique<OpenFlow>(
        OpenFlow{this, application, std::make_unique<SocketLayer>(static_cast<uint32_t>(processId))});
    kshim::NTSTATUS status = 0;
    kshim::FileObject* address = flow->layer->openAddress(17, application, &status);
    if (address == nullptr) {
        syslog(LOG_WARNING, "the core refused an address object for %s of process %u: status 0x%08X",
               text(application).c_str(), static_cast<unsigned>(processId), static_cast<unsigned>(status));
        return nullptr;
    }
    OpenFlow* context = flow.get();
    opened[address] = std::move(flow);
    // The core asks its controller about the receiver; replies wait in the relay until it is in place.
    UdpRelay* waiting = &lowerRelay;
    context->layer->setEventHandler(
        address, kshim::TDI_EVENT_RECEIVE_DATAGRAM,
        reinterpret_cast<void*>(&UdpRedirectorHandler::receiveDatagram), context,
        [waiting](kshim::NTSTATUS, kshim::ULONG_PTR) { waiting->handlerRegistered(); });
    return address;
}

// Callers have already taken the flow out of the flow table. The relay forgets the address before
// it is closed, and the entry goes last, as erasing it frees the layer and the handler's context.
// An unknown address is ignored.
void UdpRedirector::closeFlow(kshim::FileObject* address) {
    auto found = opened.find(address);
    if (found == opened.end())
        return;
    lowerRelay.forget(address);
    found->second->layer->close(address);
    opened.erase(found);
}

void UdpRedirector::deliver(const platform::Ipv4Endpoint& application, const platform::Ipv4Endpoint& source,
                            const uint8_t* bytes, size_t length) {
    // Called for its effect on the idle time alone: a reply keeps its flow alive as a sent
    // datagram does. A source that is no flow's destination matches no key, yet its reply is still
    // delivered.
    flows.use({application, source});
    // Marked, so that an error the kernel would send the resource about it stays on this machine.
    if (!platform::sendDatagramFrom(source, application, bytes, length, RedirectionRules::kDeliveryMark))
        syslog(LOG_WARNING, "a reply from %s could not reach %s: %s", text(source).c_str(),
               text(application).c_str(), std::strerror(errno));
}

void UdpRedirector::endIdleFlows() {
    for (kshim::FileObject* address : flows.expire())
        closeFlow(address);
}

void UdpRedirector::refuse(const UdpFlowKey& key, uint32_t owner) {
    ++refused;
    ++refusedSinceLog;
    const auto now = flows.now();
    // The flag lets the first refusal be logged at once. With refusals at 0, 3, 7 and 10 s, the
    // line at 0 s reports 1 and the one at 10 s reports 3, while `refused` has reached 4.
    if (refusalLogged && now - lastRefusalLog < kRefusalLogInterval)
        return;
    syslog(
        LOG_WARNING,
        "%zu datagram flows are open, of them %zu of uid %u, the most the relay keeps: %zu new flows refused "
        "(latest from %s to %s) until idle ones end",
        flows.size(), flows.heldBy(owner), owner, refusedSinceLog, text(key.application).c_str(),
        text(key.destination).c_str());
    refusalLogged = true;
    lastRefusalLog = now;
    refusedSinceLog = 0;
}

} // namespace zoclientd
