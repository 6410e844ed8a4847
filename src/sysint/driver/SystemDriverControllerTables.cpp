/*
 * Keeps the controller's tables of access points, resource rules and firewall policies, its list
 * of tunnels, and the queue that hands new connections to a worker. Configurations add rows under
 * a handle, and removeConfiguration later takes them out by that same handle. The tables are
 * changed under controllerLock, the tunnel list under tunnelListLock and the queue under workLock.
 * findServerUdpFlow lets go of the first lock before it takes the second, so it never holds both.
 */
#include "sysint/driver/SystemDriverController.h"

#include "base/ezo/Ezo.h"
#include "base/text/StringUtilities.h"
#include "base/threads/ScopedLock.h"
#include "platform/net/SocketBind.h"
#include "sysint/driver/DriverControllerErrors.h"

#include <algorithm>

namespace {

constexpr const char* kMixedAccessPoints = "Warning: Using local Access Point when multiple Access Points "
                                           "are used. This configuration cannot be used";

} // namespace

// Takes no lock itself: addAccessPoint calls it with controllerLock held. It only adds, so
// addresses read by earlier calls stay in the table.
void SystemDriverController::readLocalAddresses() {
    for (uint32_t address : setup.localAddresses())
        tables.localAddresses.insert(address);
}

// Resolves the host before taking controllerLock, so a slow lookup does not block other users of
// the tables. One host may give several addresses, and each is matched against the listed entries
// by address and port.
void SystemDriverController::addAccessPoint(uint32_t handle, const std::string& host, uint16_t port,
                                            const std::string& checksum) {
    std::vector<uint32_t> addresses;
    if (!setup.resolve(host, addresses)) {
        ScopedLock guard(&controllerLock);
        // A failed lookup adds no entry and is only remembered; the flag counts later, when
        // another access point is added.
        tables.unresolvedAccessPointSeen = true;
        return;
    }
    ScopedLock guard(&controllerLock);
    readLocalAddresses();
    for (uint32_t address : addresses) {
        CountedPtr<AccessPointEntry> entry;
        for (const CountedPtr<AccessPointEntry>& listed : tables.accessPoints) {
            if (listed->address == address && listed->port == port) {
                entry = listed;
                break;
            }
        }
        if (entry.isNull()) {
            const bool isLocal = tables.localAddresses.count(address) != 0;
            // The first half is true when a local address arrives after a remote one was seen, or
            // a remote one after a local one. The second half refuses a new entry when a host
            // failed to resolve and at least two entries are already listed.
            if (((tables.localAccessPointSeen || isLocal) && (tables.remoteAccessPointSeen || !isLocal)) ||
                (tables.accessPoints.size() > 1 && tables.unresolvedAccessPointSeen))
                throw Ezo(sysint::kDriverAccessPointMix, "error", kMixedAccessPoints);
            (isLocal ? tables.localAccessPointSeen : tables.remoteAccessPointSeen) = true;
            entry = CountedPtr<AccessPointEntry>(new AccessPointEntry{{}, toUpper(checksum), address, port});
        }
        entry->keys.push_back(handle);
        tables.accessPoints.push_back(entry);
    }
}

// One rule exists per tunnel, compared by object identity. A later call for the same tunnel only
// appends its destination; protocol, address and port stay those of the first call. The address
// comes in network order and is converted before it is stored.
void SystemDriverController::addResourceRule(uint32_t handle, const Reference<QRTPTunnel>& tunnel,
                                             uint8_t protocol, uint32_t address, uint16_t port,
                                             const CountedPtr<Destination>& destination) {
    ScopedLock guard(&controllerLock);
    CountedPtr<ResourceRule> rule;
    for (const CountedPtr<ResourceRule>& listed : tables.resourceRules) {
        if (listed->tunnel.get() == tunnel.get()) {
            rule = listed;
            break;
        }
    }
    if (rule.isNull()) {
        rule = CountedPtr<ResourceRule>(
            new ResourceRule{tunnel, {}, protocol, platform::addressFromNetwork(address), port});
        tables.resourceRules.push_back(rule);
    }
    rule->destinations.push_back({handle, destination});
}

void SystemDriverController::addFirewallPolicy(uint32_t handle, const CountedPtr<AppFilterRegistry>& registry,
                                               const FirewallRules& incoming, const FirewallRules& outgoing) {
    ScopedLock guard(&controllerLock);
    tables.firewallPolicies.push_back(
        CountedPtr<FirewallPolicy>(new FirewallPolicy{handle, incoming, outgoing, registry}));
}

// Access points and resource rules can be shared by several handles, so the handle is taken out
// first and a row is dropped only once nobody is left in it. A firewall policy belongs to one
// handle and goes at once.
void SystemDriverController::removeConfiguration(uint32_t handle) {
    ScopedLock guard(&controllerLock);
    for (const CountedPtr<AccessPointEntry>& entry : tables.accessPoints)
        entry->keys.remove(handle);
    tables.accessPoints.remove_if(
        [](const CountedPtr<AccessPointEntry>& entry) { return entry->keys.empty(); });
    tables.firewallPolicies.remove_if(
        [handle](const CountedPtr<FirewallPolicy>& policy) { return policy->handle == handle; });
    for (const CountedPtr<ResourceRule>& rule : tables.resourceRules)
        rule->destinations.remove_if(
            [handle](const ResourceRule::Entry& entry) { return entry.key == handle; });
    tables.resourceRules.remove_if(
        [](const CountedPtr<ResourceRule>& rule) { return rule->destinations.empty(); });
    // Runs last and still under controllerLock, so it sees all three tables already without the
    // handle.
    refreshConnections();
}

// Listing the same tunnel object twice has no effect. Address and port are copied now, and
// removeTunnel compares against these copies.
void SystemDriverController::addTunnel(const Reference<QRTPTunnelReversed>& tunnel) {
    ScopedLock guard(&tunnelListLock);
    for (const TunnelEntry& entry : tunnels) {
        if (entry.tunnel.get() == tunnel.get())
            return;
    }
    tunnels.push_back({tunnel, tunnel->getLocalAddress(), tunnel->getLocalPort()});
}

// Finds the entry by listening address and port, not by object, and erases the first match; an
// unlisted tunnel is ignored.
void SystemDriverController::removeTunnel(const Reference<QRTPTunnel>& tunnel) {
    const uint32_t address = tunnel->getLocalAddress();
    const uint16_t port = tunnel->getLocalPort();
    ScopedLock guard(&tunnelListLock);
    const auto it = std::find_if(tunnels.begin(), tunnels.end(), [&](const TunnelEntry& entry) {
        return entry.listenAddress == address && entry.listenPort == port;
    });
    if (it != tunnels.end())
        tunnels.erase(it);
}

// The caller must hold controllerLock and holds it again on return. It is free during the search,
// so anything read from the tables before the call may have changed afterwards. The result is the
// listening port of the first tunnel that claims the flow, or empty.
std::optional<uint16_t> SystemDriverController::findServerUdpFlow(const PolicyInfo& request) {
    std::optional<uint16_t> owner;
    controllerLock.unlock();
    {
        ScopedLock guard(&tunnelListLock);
        for (const TunnelEntry& entry : tunnels) {
            if (entry.tunnel->hasServerFlow(2, platform::addressToNetwork(request.localAddress),
                                            static_cast<uint16_t>(request.localPort),
                                            platform::addressToNetwork(request.remoteAddress),
                                            static_cast<uint16_t>(request.remotePort))) {
                owner = entry.listenPort;
                break;
            }
        }
    }
    controllerLock.lock();
    return owner;
}

// The decision must carry both a resource and a destination, as both are dereferenced. The item is
// queued before the signal, so a woken worker finds it.
void SystemDriverController::queueNewConnection(const PolicyAnswer& decided) {
    const PolicyInfo& record = decided.record;
    ScopedLock guard(&workLock);
    workQueue.push_back({decided.resource->tunnel, record.remoteAddress,
                         static_cast<uint16_t>(record.remotePort), record.localAddress,
                         static_cast<uint16_t>(record.localPort), record.processId,
                         decided.destination->confirm, decided.destination->hostName});
    workerEvent.signal();
}

// Checks the stop flag only between batches and after a wake-up, so stopping an idle worker also
// needs workerEvent to be signalled. Items still queued when the flag is seen are not processed.
void SystemDriverController::runWorker() {
    ScopedLock guard(&workLock);
    while (!workerStop) {
        if (workQueue.empty()) {
            guard.unlock();
            workerEvent.wait(-1);
            // Cleared before the queue is looked at again: an item queued just before the clear is
            // found by that check, and one queued after it sets the event anew.
            workerEvent.clear();
            guard.relock(&workLock);
            continue;
        }
        std::list<ConnectionWorkItem> items;
        // Takes the whole batch in one step, so requestConnection runs without workLock and new
        // items can be queued meanwhile.
        items.swap(workQueue);
        guard.unlock();
        for (const ConnectionWorkItem& item : items)
            setup.requestConnection(item);
        items.clear();
        guard.relock(&workLock);
    }
}
