#pragma once

#include "base/objects/CountedPtr.h"
#include "driver/common/IPRangeRule.h"
#include "qrtp/filters/AddressRange.h"
#include "qrtp/filters/AppFilterGroup.h"
#include "qrtp/filters/PortRange.h"

#include <cstdint>
#include <list>
#include <vector>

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

    // An outgoing connection of that class (kTcp, kUdp), program and remote end (address network
    // order) falls under the rule: true, with the rule's action.
    bool matchOutgoing(uint8_t& actionOut, uint8_t protocolClass, const AppFilterMask& mask,
                       uint32_t remoteAddress, uint16_t remotePort) const;
    // For an incoming connection to the local port: appends the rule's address ranges (host order)
    // as driver rules of that group; true, ending the collection, at a range that covers every
    // address.
    bool collectIncoming(std::vector<IPRangeRule>& rules, uint8_t protocolClass, const AppFilterMask& mask,
                         uint16_t localPort, uint32_t group) const;

private:
    bool appliesTo(uint8_t protocolClass, const AppFilterMask& mask) const;
};
