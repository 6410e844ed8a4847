#pragma once

#include "base/objects/CountedPtr.h"
#include "sysint/dns/SystemRule.h"
#include "sysint/driver/AccessPointEntry.h"
#include "sysint/driver/FirewallPolicy.h"
#include "sysint/driver/ResourceRule.h"

#include <cstdint>
#include <list>
#include <set>
#include <vector>

// What the driver controller decides a held connection by. The controller keeps one under its
// lock; a test builds one by hand.
struct PolicyTables {
    uint32_t ownProcessId = 0;
    uint32_t acquiredAddress = 0; // network order; 0 while none
    bool localAccessPointSeen = false;
    bool remoteAccessPointSeen = false;
    bool unresolvedAccessPointSeen = false;
    std::set<uint32_t> localAddresses; // host order
    std::vector<SystemRule> systemRules;
    uint32_t dnsProxyAddress = 0; // network order
    uint16_t dnsProxyPort = 0;
    bool dnsEnabled = false;
    uint32_t netbiosProxyAddress = 0;
    uint16_t netbiosProxyPort = 0;
    bool netbiosEnabled = false;
    std::list<CountedPtr<AccessPointEntry>> accessPoints;
    std::list<CountedPtr<FirewallPolicy>> firewallPolicies;
    std::list<CountedPtr<ResourceRule>> resourceRules;
};
