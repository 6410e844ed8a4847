#pragma once

#include "base/objects/CountedPtr.h"
#include "qrtp/filters/FirewallRule.h"

#include <cstdint>
#include <list>

class AppFilterRegistry;

// The driver controller's record of one configuration's rules, kept until the configuration is
// removed.
struct FirewallPolicy {
    uint32_t handle = 0;
    std::list<CountedPtr<FirewallRule>> incomingRules;
    std::list<CountedPtr<FirewallRule>> outgoingRules;
    CountedPtr<AppFilterRegistry> registry;
};
