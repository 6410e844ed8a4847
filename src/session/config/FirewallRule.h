#pragma once

#include "base/objects/CountedPtr.h"
#include "qrtp/filters/AppFilterGroup.h"
#include "session/config/AddressRange.h"
#include "session/config/PortRange.h"

#include <cstdint>
#include <list>

// One incoming or outgoing client firewall rule of a configuration; shared through CountedPtr by
// the configuration and the driver controller's policy.
struct FirewallRule {
    static constexpr uint8_t kTcp = 1;
    static constexpr uint8_t kUdp = 2;
    static constexpr uint8_t kDeny = 0;
    static constexpr uint8_t kAccept = 1;

    uint8_t protocol = 0;
    uint8_t action = kDeny;
    CountedPtr<AppFilterGroup> device; // the program group the rule is limited to; null for all
    std::list<PortRange> ports;
    std::list<AddressRange> addresses; // network order
};
