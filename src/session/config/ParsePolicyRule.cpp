/*
 * Builds one firewall rule from the text of its attributes. parsePolicyRule first refuses missing
 * attributes, then reads protocol and action, looks up the optional program group and finally
 * expands the comma-separated address and port lists. Bad input throws an Ezo, so the caller gets
 * a complete rule or none.
 */
#include "session/config/ParsePolicyRule.h"

#include "base/ezo/Ezo.h"
#include "base/net/DottedAddress.h"
#include "base/text/StringTokenizer.h"
#include "base/text/StringUtilities.h"
#include "qrtp/filters/AppFilterGroup.h"
#include "qrtp/filters/AppFilterRegistry.h"
#include "session/SessionErrors.h"
#include "session/config/ConfigCache.h"

namespace {

void requireAttribute(const char* value, const char* message) {
    if (value == nullptr)
        throw Ezo(session::kInternalError, "msg", message);
}

uint32_t addressPart(const std::string& part) {
    const uint32_t address = dottedAddress(part.c_str());
    // The broadcast address shares its value with the failure result, so only the text tells them
    // apart.
    if (address == kDottedAddressNone && part != kBroadcastAddressText)
        throw Ezo(session::kFirewallInvalidAddress, "ip", part);
    return address;
}

struct Choice {
    const char* text;
    uint8_t value;
};

// The value of the choice whose text equals the attribute without regard to case.
uint8_t oneOf(const char* attribute, Choice first, Choice second, uint32_t code, const char* detail) {
    for (const Choice& choice : {first, second}) {
        if (compareNoCase(attribute, choice.text) == 0)
            return choice.value;
    }
    throw Ezo(code, detail, attribute);
}

AddressRange addressRange(const std::string& item) {
    const bool ranged = item.find('-') != std::string::npos;
    const std::string first = ranged ? substringBefore(item, '-') : item;
    const std::string second = ranged ? substringAfter(item, '-') : item;
    if (first == "*" && second == "*")
        return {0, kDottedAddressNone};
    const uint32_t from = addressPart(first);
    return {from, addressPart(second)};
}

PortRange portRange(const std::string& item) {
    if (item == "*")
        return {0, 65535};
    const int low = stringToInt(substringBefore(item, '-'));
    int high = stringToInt(substringAfter(item, '-'));
    // A negative upper end falls back to the lower one: low 80 with high -1 gives 80 to 80.
    if (high < 0)
        high = low;
    // Checked before the casts, which would wrap 65536 to 0. After the fallback high is negative
    // only when low is, so low alone needs the lower bound.
    if (low < 0 || low > 65535 || high > 65535)
        throw Ezo(session::kFirewallInvalidPortRange, "portrange", item);
    return {static_cast<uint16_t>(low), static_cast<uint16_t>(high)};
}

template <class Range>
void appendItems(std::list<Range>& out, const char* text, Range (*read)(const std::string&)) {
    StringTokenizer items(text, ',');
    while (items.hasMoreTokens())
        out.push_back(read(items.nextToken()));
}

} // namespace

CountedPtr<FirewallRule> parsePolicyRule(const ConfigCache& config, const char* device, const char* ipset,
                                         const char* portset, const char* protocol, const char* action) {
    requireAttribute(ipset, "Missing 'ipset' attribute");
    requireAttribute(portset, "Missing 'portset' attribute");
    requireAttribute(protocol, "Missing 'protocol' attribute");
    requireAttribute(action, "Missing 'action' attribute");
    CountedPtr<FirewallRule> rule(new FirewallRule);

    rule->protocol = oneOf(protocol, {"TCP", FirewallRule::kTcp}, {"UDP", FirewallRule::kUdp},
                           session::kFirewallInvalidProtocol, "protocol");
    rule->action = oneOf(action, {"ACCEPT", FirewallRule::kAccept}, {"DENY", FirewallRule::kDeny},
                         session::kFirewallInvalidAction, "action");

    if (device != nullptr) {
        // A missing registry and an unknown group both leave device null and are refused below.
        // Otherwise a rule meant for one group would apply to all programs.
        if (!config.appFilterRegistry.isNull())
            rule->device = config.appFilterRegistry->findGroup(device);
        if (rule->device.isNull())
            throw Ezo(session::kFirewallUnknownDevice, "devicekey", device);
    }
    appendItems(rule->addresses, ipset, addressRange);
    appendItems(rule->ports, portset, portRange);
    return rule;
}
