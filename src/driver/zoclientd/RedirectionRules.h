#pragma once

// The kernel's redirection of other programs' traffic to the daemon: one nftables table, created
// with the owner flag so that it lives only as long as this object's netlink socket (a daemon that
// crashes leaves no redirection behind). Loopback destinations, root's sockets (the daemon's own
// relays among them), the controller group's sockets and traffic between two excepted addresses
// are never caught.

#include "driver/common/ExceptionRange.h"

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

struct nft_ctx;

namespace zoclientd {

class RedirectionRules {
public:
    static constexpr const char* kTable = "zoclient";

    // tcpPort: the daemon's loopback listener new TCP connections go to; 0 catches no TCP.
    RedirectionRules(gid_t controllerGroup, uint16_t tcpPort);
    ~RedirectionRules();
    RedirectionRules(const RedirectionRules&) = delete;
    RedirectionRules& operator=(const RedirectionRules&) = delete;

    // Creates the table, or replaces its exception set; false (logged) when nftables refused.
    bool apply(const std::vector<ExceptionRange>& exceptions);
    // Deletes the table; traffic passes as if no driver were there.
    void remove();
    bool present() const { return installed; }

    // The ranges as disjoint, sorted intervals (an interval set refuses overlapping elements);
    // ranges that cover nothing are left out.
    static std::vector<ExceptionRange> merged(std::vector<ExceptionRange> ranges);

private:
    std::string tableText() const;
    bool run(const std::string& commands);

    const gid_t controllerGroup;
    const uint16_t tcpPort;
    nft_ctx* context = nullptr;
    bool installed = false;
};

} // namespace zoclientd
