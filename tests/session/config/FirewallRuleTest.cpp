// test-label: unit
#include "session/support/ConfigTestAddress.h"

#include "base/ezo/Ezo.h"
#include "qrtp/filters/AppFilterGroup.h"
#include "qrtp/filters/AppFilterRegistry.h"
#include "session/config/ConfigCache.h"
#include "session/config/ParsePolicyRule.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// One row of the table: five strings for parsePolicyRule and what must come of them. The code
// decides which half counts: 0 means a rule is expected and the rule fields are compared, any
// other value means an Ezo with that code. A null string stands for an attribute that is missing.
struct RuleCase {
    const char* device;
    const char* ipset;
    const char* portset;
    const char* protocol;
    const char* action;
    // Either the error with its one detail...
    uint32_t code;
    const char* detailKey;
    const char* detailValue;
    // ...or the rule.
    uint8_t ruleProtocol;
    uint8_t ruleAction;
    std::vector<AddressRange> addresses;
    std::vector<PortRange> ports;
};

RuleCase accepted(const char* device, const char* ipset, const char* portset, const char* protocol,
                  const char* action, uint8_t ruleProtocol, uint8_t ruleAction,
                  std::vector<AddressRange> addresses, std::vector<PortRange> ports) {
    // The values are matched to the members of RuleCase by position. Many neighbours share the
    // type const char*, so a changed member order would still compile and put strings in the wrong
    // fields.
    return {device,  ipset,   portset,      protocol,   action,    0,
            nullptr, nullptr, ruleProtocol, ruleAction, addresses, ports};
}

// Builds a row that must fail. The rule fields are filled with zeros and empty lists, which the
// loop does not look at when the code is not 0.
RuleCase refused(const char* device, const char* ipset, const char* portset, const char* protocol,
                 const char* action, uint32_t code, const char* key, const char* value) {
    return {device, ipset, portset, protocol, action, code, key, value, 0, 0, {}, {}};
}

TEST(FirewallRule, ParsedRulesAndErrors) {
    constexpr uint8_t tcp = FirewallRule::kTcp;
    constexpr uint8_t udp = FirewallRule::kUdp;
    constexpr uint8_t accept = FirewallRule::kAccept;
    constexpr uint8_t deny = FirewallRule::kDeny;
    // What "*" and "* - *" must turn into: one range over the whole 32-bit address space.
    const AddressRange all{0, 0xFFFFFFFFu};
    const AddressRange one{ip("10.0.0.1"), ip("10.0.0.1")};
    const std::vector<RuleCase> cases = {
        accepted(nullptr, "*", "*", "TCP", "ACCEPT", tcp, accept, {all}, {{0, 65535}}),
        accepted(nullptr, "* - *", "80", "tcp", "accept", tcp, accept, {all}, {{80, 80}}),
        accepted(nullptr, "10.0.0.0-10.0.0.255,192.168.1.5", "1000-2000,0", "Udp", "deny", udp, deny,
                 {{ip("10.0.0.0"), ip("10.0.0.255")}, {ip("192.168.1.5"), ip("192.168.1.5")}},
                 {{1000, 2000}, {0, 0}}),
        accepted(nullptr, " 10.0.0.1 - 10.0.0.1 ", "100-50,443-", "UDP", "DENY", udp, deny, {one},
                 {{100, 50}, {443, 443}}),
        accepted(nullptr, "255.255.255.255", "65535", "TCP", "DENY", tcp, deny, {{0xFFFFFFFFu, 0xFFFFFFFFu}},
                 {{65535, 65535}}),
        accepted("browsers", "10.0.0.1", "*", "TCP", "ACCEPT", tcp, accept, {one}, {{0, 65535}}),
        refused(nullptr, "*-10.0.0.1", "*", "TCP", "ACCEPT", 5041003, "ip", "*"),
        refused(nullptr, "10.0.0.1-*", "*", "TCP", "ACCEPT", 5041003, "ip", "*"),
        refused(nullptr, "10.0.0.1, 10.0.0.2", "*", "TCP", "ACCEPT", 5041003, "ip", " 10.0.0.2"),
        refused(nullptr, "10.0.0.x-10.0.0.y", "*", "TCP", "ACCEPT", 5041003, "ip", "10.0.0.x"),
        refused(nullptr, "*", "1000-70000", "TCP", "ACCEPT", 5041004, "portrange", "1000-70000"),
        refused(nullptr, "*", "80,70000", "TCP", "ACCEPT", 5041004, "portrange", "70000"),
        refused(nullptr, "*", "-5", "TCP", "ACCEPT", 5041004, "portrange", "-5"),
        refused(nullptr, "*", "*", "ICMP", "ACCEPT", 5041000, "protocol", "ICMP"),
        refused(nullptr, "*", "*", "TCP", "DROP", 5041001, "action", "DROP"),
        refused("Browsers", "*", "*", "TCP", "ACCEPT", 5041002, "devicekey", "Browsers"),
        // Which fault is reported when there are several.
        refused(nullptr, nullptr, nullptr, nullptr, nullptr, 5030159, "msg", "Missing 'ipset' attribute"),
        refused(nullptr, "*", nullptr, "ICMP", nullptr, 5030159, "msg", "Missing 'portset' attribute"),
        refused(nullptr, "*", "*", nullptr, "DROP", 5030159, "msg", "Missing 'protocol' attribute"),
        refused(nullptr, "x", "x", "ICMP", nullptr, 5030159, "msg", "Missing 'action' attribute"),
        refused("none", "x", "70000", "ICMP", "DROP", 5041000, "protocol", "ICMP"),
        refused("none", "x", "70000", "TCP", "DROP", 5041001, "action", "DROP"),
        refused("none", "x", "70000", "TCP", "DENY", 5041002, "devicekey", "none"),
        refused(nullptr, "x", "70000", "TCP", "DENY", 5041003, "ip", "x"),
    };
    ConfigCache config;
    config.appFilterRegistry.reset(new AppFilterRegistry);
    // The one device known to every row. Its name is matched by case, so "Browsers" gives 5041002
    // although "browsers" is accepted.
    config.appFilterRegistry->addDevice("browsers", true, {"/usr/bin/browser"}, {});
    for (const RuleCase& test : cases) {
        // A null pointer must not reach std::string, so missing attributes are shown as "(null)".
        SCOPED_TRACE(std::string(test.ipset ? test.ipset : "(null)") + " " +
                     (test.portset ? test.portset : "(null)"));
        if (test.code != 0) {
            try {
                parsePolicyRule(config, test.device, test.ipset, test.portset, test.protocol, test.action);
                // Reached when nothing was thrown. The failure is not fatal, so the remaining rows
                // still run. An exception of another type would pass the handler below and fail
                // the whole test.
                ADD_FAILURE() << "accepted";
            } catch (const Ezo& error) {
                EXPECT_EQ(error.getCode(), test.code);
                // Exactly one detail is expected, so a row with several faults also proves that
                // parsing stopped at the first.
                EXPECT_EQ(error.getDetails().getCount(), 1);
                EXPECT_STREQ(error.getDetails().find(test.detailKey), test.detailValue);
            }
            continue;
        }
        const CountedPtr<FirewallRule> rule =
            parsePolicyRule(config, test.device, test.ipset, test.portset, test.protocol, test.action);
        EXPECT_EQ(rule->protocol, test.ruleProtocol);
        EXPECT_EQ(rule->action, test.ruleAction);
        // Copied into a vector so that count, order and values are compared in one step.
        // "1000-2000,0" has to give {1000, 2000} and then {0, 0}, in the order written.
        EXPECT_EQ(std::vector<AddressRange>(rule->addresses.begin(), rule->addresses.end()), test.addresses);
        EXPECT_EQ(std::vector<PortRange>(rule->ports.begin(), rule->ports.end()), test.ports);
        // Without a device name the rule has no group. With one it must share the registry's own
        // group object, which is why pointers are compared and not contents.
        if (test.device == nullptr)
            EXPECT_TRUE(rule->device.isNull());
        else
            EXPECT_EQ(rule->device.get(), config.appFilterRegistry->findGroup(test.device).get());
    }
}

// This config has no registry set, unlike the one in the table test. Naming a device must then end
// in the same error as an unknown name, 5041002, and not in a crash.
TEST(FirewallRule, DeviceWithoutAnyRegistryIsUnknown) {
    ConfigCache config;
    try {
        parsePolicyRule(config, "browsers", "*", "*", "TCP", "ACCEPT");
        ADD_FAILURE() << "accepted";
    } catch (const Ezo& error) {
        EXPECT_EQ(error.getCode(), 5041002u);
    }
}

} // namespace
