#pragma once

// The kernel's redirection of other programs' traffic to the daemon: one nftables table, created
// with the owner flag so that it lives only as long as this object's netlink socket (a daemon that
// crashes leaves no redirection behind). Loopback destinations, root's sockets (the daemon's own
// relays among them), the controller group's sockets and traffic between two excepted addresses
// are never caught. UDP is marked on its way out; a policy rule sends marked packets back in
// through loopback, where tproxy hands them to the daemon's transparent socket. That rule is not
// owned by the socket: one a killed daemon left is taken away when the next one starts. While the
// table is there, a guard stands beside it (RedirectionGuard) that refuses what it would catch
// once it is gone with a killed daemon.

#include "driver/common/ExceptionRange.h"
#include "driver/zoclientd/rules/RedirectionGuard.h"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct nft_ctx;

namespace zoclientd {

class RedirectionRules {
public:
    static constexpr const char* kTable = "zoclient";
    // The firewall mark of caught UDP and the routing table of its local default route; values no
    // distribution's own set-up uses.
    static constexpr uint32_t kUdpMark = 0x7a6f0001;
    static constexpr uint32_t kUdpRoutingTable = 7206;
    // The firewall mark of the daemon's deliveries of replies to applications; carried into their
    // flow's tracking, so that an error the kernel raises about one (a socket already closed) is
    // dropped instead of going out to the resource with the reply inside.
    static constexpr uint32_t kDeliveryMark = 0x7a6f0002;

    // tcpPort: the daemon's loopback listener new TCP connections go to; 0 catches no TCP.
    // udpPort: the daemon's transparent socket on 127.0.0.1 caught datagrams go to; 0 catches no UDP.
    // The sockets of root, of the controller group and of the installed controller's own group
    // (directGroup: the program runs set-group-id to it, and it has no members) are never caught.
    // guardArmed: how long the guard refuses after the daemon last armed it.
    RedirectionRules(gid_t controllerGroup, uint16_t tcpPort, uint16_t udpPort = 0,
                     std::optional<gid_t> directGroup = std::nullopt,
                     std::chrono::milliseconds guardArmed = RedirectionGuard::kArmed);
    ~RedirectionRules();
    RedirectionRules(const RedirectionRules&) = delete;
    RedirectionRules& operator=(const RedirectionRules&) = delete;

    // New connections and caught datagrams each user may start or send a second, set before the table
    // is made. Every user's connections wait in the one queue of the daemon's listener, and every
    // user's datagrams in the one queue of its socket: past his rate (and a burst of a tenth of it)
    // a user's connection requests and datagrams are dropped as they leave, so that his flood fills
    // no queue but his own while the others' still reach the daemon. A connect dropped so is tried
    // again by the kernel a second later: it slows, it does not fail. A user within his rate is never
    // held back by another. Connects allow twice the datagrams' rate: one program connecting one at a
    // time through the redirected path reaches about 400 a second, and each connect dropped costs it a
    // second.
    static constexpr uint32_t kConnectsPerOwner = 500;
    static constexpr uint32_t kDatagramsPerOwner = 250;
    void limitPerOwner(uint32_t connectsPerSecond, uint32_t datagramsPerSecond) {
        connectsPerOwner = connectsPerSecond;
        datagramsPerOwner = datagramsPerSecond;
    }

    // Creates the table, or replaces its exception set; false (logged) when nftables refused.
    bool apply(const std::vector<ExceptionRange>& exceptions);
    // Arms the guard again when it is due; called at least every few seconds while present.
    void keepGuardArmed();
    // Deletes the table and its guard; traffic passes as if no driver were there.
    void remove();
    // Deletes the table and leaves its guard armed for its whole time, as a killed daemon would:
    // for a daemon that ends while a controller still needs the redirection.
    void leaveGuard();
    bool present() const { return installed; }

    // The ranges as disjoint, sorted intervals (an interval set refuses overlapping elements);
    // ranges that cover nothing are left out.
    static std::vector<ExceptionRange> merged(std::vector<ExceptionRange> ranges);

private:
    std::string tableText() const;
    std::string exclusions() const;
    static std::string rateSets();
    std::string rateLimit(const char* set, uint32_t perSecond) const;
    bool run(const std::string& commands);
    // Whether a daemon's redirection table is there, this one's or another's.
    bool redirectionStands();

    const gid_t controllerGroup;
    const std::optional<gid_t> directGroup;
    const uint16_t tcpPort;
    const uint16_t udpPort;
    RedirectionGuard guard;
    uint32_t connectsPerOwner = kConnectsPerOwner;
    uint32_t datagramsPerOwner = kDatagramsPerOwner;
    nft_ctx* context = nullptr;
    bool installed = false;
};

} // namespace zoclientd
