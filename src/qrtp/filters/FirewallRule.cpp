/*
 * Checks a connection against one rule: protocol and program group first, then ports and
 * addresses. Outgoing connections get a verdict at once, while incoming ones yield address ranges
 * for the driver to judge.
 */
#include "qrtp/filters/FirewallRule.h"

#include "platform/net/SocketBind.h"

bool FirewallRule::appliesTo(uint8_t protocolClass, const AppFilterMask& mask) const {
    return protocol == protocolClass && (device.get() == nullptr || device->matches(mask));
}

bool FirewallRule::matchOutgoing(uint8_t& actionOut, uint8_t protocolClass, const AppFilterMask& mask,
                                 uint32_t remoteAddress, uint16_t remotePort) const {
    if (!appliesTo(protocolClass, mask))
        return false;
    for (const AddressRange& range : addresses) {
        // Any listed address range may pair with any listed port range; the first pair that fits
        // decides.
        if (!range.contains(remoteAddress))
            continue;
        for (const PortRange& portRange : ports) {
            if (portRange.contains(remotePort)) {
                actionOut = action;
                return true;
            }
        }
    }
    return false;
}

bool FirewallRule::collectIncoming(std::vector<IPRangeRule>& rules, uint8_t protocolClass,
                                   const AppFilterMask& mask, uint16_t localPort, uint32_t group) const {
    if (!appliesTo(protocolClass, mask))
        return false;
    for (const PortRange& portRange : ports) {
        if (!portRange.contains(localPort))
            continue;
        for (const AddressRange& range : addresses) {
            rules.push_back({platform::addressFromNetwork(range.from), platform::addressFromNetwork(range.to),
                             action == kAccept ? IP_RULE_ACCEPT : IP_RULE_DENY, group, 0});
            // Ranges after one that covers every address could add nothing. A false result does
            // not mean that nothing was appended, only that no such range was met.
            if (range.isAny())
                return true;
        }
    }
    return false;
}
