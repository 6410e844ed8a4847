// test-label: unit
#include "sysint/driver/PolicyDecision.h"
#include "fixtures/driver/control/PolicyTablesFixture.h"
#include "platform/net/SocketBind.h"
#include "qrtp/filters/AppFilterRegistry.h"

#include <gtest/gtest.h>

#include <functional>

#include <optional>
#include <vector>

namespace drivertest {
namespace {

using Kind = PolicyAnswer::Kind;

// Checks the policy decision as plain functions over a set of tables, with no driver or tunnel
// running. A test takes the fixture's tables, changes the part it is about, describes a connection
// with held() and compares the kind, record and rules of the answer. Most go through
// decidePolicyRequest; the firewall walk, the Access Point check and the second decision on a
// listed connection are also called directly. Tables and process fakes are built inside each test,
// so the tests share only constants and can run in any order.
constexpr uint32_t TCP = POLICY_PROTOCOL_TCP;
constexpr uint32_t UDP = POLICY_PROTOCOL_UDP;
constexpr uint32_t OUT = POLICY_DIRECTION_OUTGOING;
constexpr uint32_t IN = POLICY_DIRECTION_INCOMING;
constexpr uint32_t ACCEPT = POLICY_DECISION_ACCEPT;
constexpr uint32_t REJECT = POLICY_DECISION_REJECT;
constexpr uint32_t LOOPBACK = ipv4(127, 0, 0, 1);
constexpr uint16_t SERVER_FLOW_TUNNEL_PORT = 11240;

// Addresses are in host order, as ipv4 gives them, and go into a PolicyInfo unchanged. The address
// ranges of a FirewallRule are in network order instead.
struct Endpoint {
    uint32_t address;
    uint16_t port;
};

// One request together with the whole answer expected for it. An empty rewrite stands for address
// 0 and port 0, which means the connection keeps its own endpoints.
struct Row {
    const char* what;
    uint32_t protocol;
    uint32_t direction;
    Endpoint local;
    Endpoint remote;
    uint32_t processId;
    Kind kind;
    const char* step;
    // Stays 0 in the pending TCP row, because the decision there waits for the tunnel's answer.
    uint32_t decision;
    Endpoint localRewrite;
    Endpoint remoteRewrite;
    // Filled only for incoming requests that reach the firewall; every outgoing row expects none.
    std::vector<IPRangeRule> rules;
    // Bytes of the record with its rules. 84 already has room for one rule, so zero and one rule
    // give the same length, and each further rule adds 20: two rules make 104.
    uint64_t length;
};

// Only the request side is filled in; the answer fields keep the defaults of PolicyInfo. The
// process defaults to an ordinary application, since the program's own process is treated
// differently, as the DNS rows show.
PolicyInfo held(uint32_t protocol, uint32_t direction, Endpoint local, Endpoint remote,
                uint32_t processId = APP_PID) {
    PolicyInfo record;
    record.protocol = protocol;
    record.direction = direction;
    record.localAddress = local.address;
    record.localPort = local.port;
    record.remoteAddress = remote.address;
    record.remotePort = remote.port;
    record.processId = processId;
    return record;
}

PolicyInfo request(const Row& row) {
    PolicyInfo record = held(row.protocol, row.direction, row.local, row.remote, row.processId);
    record.requestId = 9;
    // Whatever the driver left in the answer fields is not carried into the answer.
    record.remoteRewriteAddress = 0xDEADBEEF;
    record.localRewritePort = 77;
    record.ruleCount = 3;
    return record;
}

// Only the server-opened flow 10.9.9.9:7000 to local port 5000 belongs to a tunnel.
std::optional<uint16_t> serverFlows(const PolicyInfo& flow) {
    // The local address is not compared, because the row that relies on this flow comes from an
    // unbound socket with address 0. The port returned becomes the remote rewrite port of the
    // answer, and no value means that no tunnel claims the flow and the later steps decide.
    if (flow.remoteAddress == ipv4(10, 9, 9, 9) && flow.remotePort == 7000 && flow.localPort == 5000)
        return SERVER_FLOW_TUNNEL_PORT;
    return std::nullopt;
}

// In these expected rules the fourth value is the group. The fifth is 1 where another rule of the
// same group follows and 0 on the group's last rule, so DHCP_SERVER has 1 and SYSTEM_CLOSE after
// it has 0.
const IPRangeRule ANY_INBOUND{0, 0xFFFFFFFF, IP_RULE_ACCEPT, 1, 0};
const IPRangeRule DHCP_SERVER{DNS_SERVER, DNS_SERVER, IP_RULE_ACCEPT, IP_RULE_SYSTEM_GROUP, 1};
const IPRangeRule SYSTEM_CLOSE{0, 0xFFFFFFFF, IP_RULE_ACCEPT, IP_RULE_SYSTEM_GROUP, 0};

// The step texts are compared by content, so a changed wording fails the rows even when the
// decisions are right. PERMITTED is shared by the Access Point, the system rule, a server-opened
// flow and incoming loopback; of these only the server-opened flow carries a rewrite.
const char* const PERMITTED = "1: SET POLICY, permitted";
const char* const UDP_STEP = "2: SET POLICY, UDP";
const char* const FIREWALL = "3: SET POLICY, no rewrite";
const char* const PENDING = "0: SET POLICY, connection response";

TEST(PolicyDecision, EachRequestIsDecidedByTheFirstStepThatClaimsIt) {
    const Row rows[] = {
        {"the Access Point passes untouched",
         TCP,
         OUT,
         {LOCAL, 50000},
         {ACCESS_POINT, ACCESS_POINT_PORT},
         APP_PID,
         Kind::Answer,
         PERMITTED,
         ACCEPT,
         {},
         {},
         {},
         84},
        {"a DNS query of another program goes to the proxy on loopback",
         UDP,
         OUT,
         {LOCAL, 40000},
         {ipv4(8, 8, 8, 8), 53},
         APP_PID,
         Kind::Answer,
         UDP_STEP,
         ACCEPT,
         {LOCAL, 40000},
         {LOOPBACK, DNS_PROXY_PORT},
         {},
         84},
        {"so does one from an unbound socket",
         UDP,
         OUT,
         {0, 40001},
         {ipv4(8, 8, 8, 8), 53},
         APP_PID,
         Kind::Answer,
         UDP_STEP,
         ACCEPT,
         {0, 40001},
         {LOOPBACK, DNS_PROXY_PORT},
         {},
         84},
        {"the program's own query passes by the system rule",
         UDP,
         OUT,
         {LOCAL, 40002},
         {DNS_SERVER, 53},
         OWN_PID,
         Kind::Answer,
         PERMITTED,
         ACCEPT,
         {},
         {},
         {},
         84},
        {"TCP to port 53 skips the resources: the firewall decides",
         TCP,
         OUT,
         {LOCAL, 40003},
         {ipv4(10, 30, 1, 1), 53},
         APP_PID,
         Kind::Answer,
         FIREWALL,
         REJECT,
         {},
         {},
         {},
         84},
        {"a DHCP request passes by the system rule",
         UDP,
         OUT,
         {0, 68},
         {DNS_SERVER, 67},
         APP_PID,
         Kind::Answer,
         PERMITTED,
         ACCEPT,
         {},
         {},
         {},
         84},
        {"a server-opened UDP flow goes back to its tunnel",
         UDP,
         OUT,
         {0, 5000},
         {ipv4(10, 9, 9, 9), 7000},
         APP_PID,
         Kind::Answer,
         PERMITTED,
         ACCEPT,
         {ACQUIRED, 5000},
         {ACQUIRED, SERVER_FLOW_TUNNEL_PORT},
         {},
         84},
        {"a TCP resource waits for its tunnel",
         TCP,
         OUT,
         {LOCAL, 50001},
         {ipv4(10, 20, 1, 7), 80},
         APP_PID,
         Kind::PendingTcp,
         PENDING,
         0,
         {ACQUIRED, 50001},
         {TCP_TUNNEL, TCP_TUNNEL_PORT},
         {},
         84},
        {"a UDP resource is answered at once",
         UDP,
         OUT,
         {LOCAL, 50002},
         {ipv4(10, 20, 2, 9), 5300},
         APP_PID,
         Kind::Answer,
         UDP_STEP,
         ACCEPT,
         {ACQUIRED, 50002},
         {TCP_TUNNEL, UDP_TUNNEL_PORT},
         {},
         84},
        {"outside the resource's ports the firewall decides",
         UDP,
         OUT,
         {LOCAL, 50003},
         {ipv4(10, 20, 2, 9), 5301},
         APP_PID,
         Kind::Answer,
         FIREWALL,
         ACCEPT,
         {},
         {},
         {},
         84},
        {"the outgoing deny",
         TCP,
         OUT,
         {LOCAL, 50004},
         {ipv4(10, 30, 0, 1), 443},
         APP_PID,
         Kind::Answer,
         FIREWALL,
         REJECT,
         {},
         {},
         {},
         84},
        {"no rule: accepted",
         TCP,
         OUT,
         {LOCAL, 50005},
         {ipv4(203, 0, 113, 1), 443},
         APP_PID,
         Kind::Answer,
         FIREWALL,
         ACCEPT,
         {},
         {},
         {},
         84},
        {"the incoming accept of any peer ends its collection",
         TCP,
         IN,
         {LOCAL, INBOUND_PORT},
         {ipv4(203, 0, 113, 1), 40000},
         APP_PID,
         Kind::Answer,
         FIREWALL,
         ACCEPT,
         {},
         {},
         {ANY_INBOUND},
         84},
        {"an incoming DHCP answer gets the system rules first",
         UDP,
         IN,
         {0, 68},
         {DNS_SERVER, 67},
         APP_PID,
         Kind::Answer,
         FIREWALL,
         ACCEPT,
         {},
         {},
         {DHCP_SERVER, SYSTEM_CLOSE},
         104},
        {"incoming on loopback is permitted without the firewall",
         TCP,
         IN,
         {ipv4(127, 1, 2, 3), 8080},
         {ipv4(127, 0, 0, 1), 40000},
         APP_PID,
         Kind::Answer,
         PERMITTED,
         ACCEPT,
         {},
         {},
         {},
         84},
    };
    // The tables are const and no row registers a program in the shared process fake, so a row
    // cannot influence the ones after it and new rows may go anywhere.
    const PolicyTables tables = policyTablesFixture();
    FakeProcesses processes;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const PolicyAnswer answer = decidePolicyRequest(tables, processes, request(row), serverFlows);
        EXPECT_EQ(answer.kind, row.kind);
        EXPECT_STREQ(answer.step, row.step);
        // The expected record starts as a copy of the request, so the id, the endpoints and the
        // process must come back unchanged. The decision, the rewrites and the rule count are then
        // replaced, which means the leftovers 0xDEADBEEF, 77 and 3 must be gone from the answer.
        PolicyInfo expected = request(row);
        expected.decision = row.decision;
        expected.localRewriteAddress = row.localRewrite.address;
        expected.localRewritePort = row.localRewrite.port;
        expected.remoteRewriteAddress = row.remoteRewrite.address;
        expected.remoteRewritePort = row.remoteRewrite.port;
        // Expected to be 0 even in the DHCP row, whose answer holds two rules. The number of rules
        // has to be taken from answer.rules, not from the record.
        expected.ruleCount = 0;
        EXPECT_EQ(answer.record, expected);
        EXPECT_EQ(answer.rules, row.rules);
        EXPECT_EQ(PolicyInfo::lengthFor(answer.rules.size()), row.length);
    }
}

TEST(PolicyDecision, APendingTcpAnswerNamesItsTunnelAndDestination) {
    const PolicyTables tables = policyTablesFixture();
    FakeProcesses processes;
    const PolicyInfo connect = held(TCP, OUT, {LOCAL, 50001}, {ipv4(10, 20, 1, 7), 80});
    // The empty last argument means that there is no lookup for server-opened flows; the decision
    // has to work without one.
    const PolicyAnswer answer = decidePolicyRequest(tables, processes, connect, {});
    ASSERT_EQ(answer.kind, Kind::PendingTcp);
    // The answer refers to the very rule object that the tables hold, not to a copy of it.
    EXPECT_EQ(answer.resource, tables.resourceRules.front().get());
    ASSERT_NE(answer.destination, nullptr);
    EXPECT_EQ(answer.destination->hostName, "web");
}

TEST(PolicyDecision, WithoutAnAcquiredAddressTheLocalRewriteKeepsTheRequestsAddress) {
    PolicyTables tables = policyTablesFixture();
    // With an acquired address the local rewrite of a resource uses that address. A 0 here must
    // not end up in the answer: the datagram from LOCAL port 6000 keeps LOCAL and 6000.
    tables.acquiredAddress = 0;
    FakeProcesses processes;
    const PolicyInfo datagram = held(UDP, OUT, {LOCAL, 6000}, {ipv4(10, 20, 2, 9), 5300});
    const PolicyAnswer answer = decidePolicyRequest(tables, processes, datagram, {});
    EXPECT_EQ(answer.record.localRewriteAddress, LOCAL);
    EXPECT_EQ(answer.record.localRewritePort, 6000u);
}

TEST(PolicyDecision, AnAnswerOfMoreThan406RulesIsNotSent) {
    // The two sizes stand on either side of the limit. 406 rules take 84 + 405 * 20 = 8184 bytes
    // and are answered; one more makes 8204 bytes, and the kind becomes None although all 407
    // rules were collected.
    for (const uint32_t ranges : {406u, 407u}) {
        SCOPED_TRACE(ranges);
        PolicyTables tables = policyTablesFixture();
        CountedPtr<FirewallRule> rule(new FirewallRule);
        rule->protocol = FirewallRule::kTcp;
        rule->action = FirewallRule::kAccept;
        rule->ports.push_back({INBOUND_PORT, INBOUND_PORT});
        for (uint32_t i = 0; i < ranges; ++i) {
            const uint32_t peer = platform::addressToNetwork(ipv4(10, 1, 0, 0) + i);
            rule->addresses.push_back({peer, peer});
        }
        // Replaces the fixture's incoming rules instead of adding to them; a rule left over would
        // spoil the exact count.
        tables.firewallPolicies.front()->incomingRules = {rule};
        FakeProcesses processes;
        const PolicyInfo inbound = held(TCP, IN, {LOCAL, INBOUND_PORT}, {ipv4(203, 0, 113, 1), 40000});
        const PolicyAnswer answer = decidePolicyRequest(tables, processes, inbound, {});
        EXPECT_EQ(answer.rules.size(), ranges);
        EXPECT_EQ(answer.kind, ranges == 406 ? Kind::Answer : Kind::None);
        EXPECT_EQ(PolicyInfo::lengthFor(ranges), ranges == 406 ? 8184u : 8204u);
    }
}

TEST(PolicyDecision, WithoutPoliciesOutgoingIsAcceptedAndIncomingGetsOnlyTheSystemRules) {
    PolicyTables tables = policyTablesFixture();
    tables.firewallPolicies.clear();
    FakeProcesses processes;
    std::vector<IPRangeRule> rules;
    // The fixture's policy rejects this same connect in the table of rows above, so the accept
    // here comes from the empty policy list and not from an address that no rule covers.
    EXPECT_EQ(
        checkFirewallRules(tables, processes, held(TCP, OUT, {LOCAL, 1}, {ipv4(10, 30, 0, 1), 443}), rules),
        ACCEPT);
    EXPECT_TRUE(rules.empty());
    // The system rules belong to no policy, so an incoming DHCP answer gets them even when the
    // list is empty.
    const PolicyAnswer answer =
        decidePolicyRequest(tables, processes, held(UDP, IN, {0, 68}, {DNS_SERVER, 67}), {});
    EXPECT_EQ(answer.record.decision, ACCEPT);
    EXPECT_EQ(answer.rules, (std::vector<IPRangeRule>{DHCP_SERVER, SYSTEM_CLOSE}));
}

TEST(PolicyDecision, ALocalAccessPointProgramPassesOnlyWithItsChecksum) {
    struct Case {
        const char* path;
        const char* md5;
        bool passes;
    };
    // The file name is compared as a whole and without regard to case. A longer name that ends in
    // the same text fails, and so does a folder that bears the name. The right name with another
    // checksum is not enough, and a program with neither path nor checksum is not taken for the
    // Access Point.
    const Case cases[] = {
        {"/opt/ap/access-point.exe", "0123456789abcdef0123456789abcdef", true},
        {"/opt/ap/ACCESS-POINT.EXE", "0123456789abcdef0123456789abcdef", true},
        {"/opt/ap/access-point.exe", "ffffffffffffffffffffffffffffffff", false},
        {"/opt/ap/my-access-point.exe", "0123456789abcdef0123456789abcdef", false},
        {"/opt/access-point.exe/other", "0123456789abcdef0123456789abcdef", false},
        {"", "", false},
    };
    PolicyTables tables = policyTablesFixture();
    // With this flag unset and no rule limited to a group, the program behind the connection would
    // not be looked up at all, and the passing cases would be rejected.
    tables.localAccessPointSeen = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        FakeProcesses processes;
        processes.programs[APP_PID] = {c.path, c.md5};
        // Denied unless it is the Access Point.
        const PolicyInfo connect = held(TCP, OUT, {LOCAL, 1}, {ipv4(10, 30, 0, 1), 443});
        EXPECT_EQ(isAccessPointConnection(tables, processes, connect), c.passes);
        EXPECT_EQ(decidePolicyRequest(tables, processes, connect, {}).record.decision,
                  c.passes ? ACCEPT : REJECT);
    }
}

TEST(PolicyDecision, AnApplicationGroupLimitsARuleToItsPrograms) {
    PolicyTables tables = policyTablesFixture();
    CountedPtr<AppFilterRegistry> registry(new AppFilterRegistry);
    registry->addDevice("browsers", true, {"/usr/bin/curl"}, {});
    tables.firewallPolicies.front()->registry = registry;
    // The group is put on the fixture's deny rule, so it limits whom that rule denies. Process 1
    // runs curl and is rejected; process 2 runs wget, matches no rule and gets the default accept.
    tables.firewallPolicies.front()->outgoingRules.front()->device = registry->findGroup("browsers");
    FakeProcesses processes;
    processes.programs[1] = {"/usr/bin/curl", "00"};
    processes.programs[2] = {"/usr/bin/wget", "11"};
    std::vector<IPRangeRule> rules;
    EXPECT_EQ(checkFirewallRules(tables, processes, held(TCP, OUT, {LOCAL, 1}, {ipv4(10, 30, 0, 1), 443}, 1),
                                 rules),
              REJECT);
    EXPECT_EQ(checkFirewallRules(tables, processes, held(TCP, OUT, {LOCAL, 1}, {ipv4(10, 30, 0, 1), 443}, 2),
                                 rules),
              ACCEPT);
}

// The program behind a connection is read only when a rule or an access point names programs.
TEST(PolicyDecision, NoProgramIsReadUnlessARuleNamesPrograms) {
    // Declared before the cases because their functions capture it by reference and run later, in
    // the loop.
    CountedPtr<AppFilterRegistry> registry(new AppFilterRegistry);
    registry->addDevice("browsers", true, {"/usr/bin/curl"}, {});
    const struct {
        const char* name;
        std::function<void(PolicyTables&)> load;
        bool names;
    } cases[] = {
        {"rules for all programs", [](PolicyTables&) {}, false},
        {"an outgoing rule limited to a group",
         [&](PolicyTables& t) {
             t.firewallPolicies.front()->outgoingRules.front()->device = registry->findGroup("browsers");
         },
         true},
        {"an incoming rule limited to a group",
         [&](PolicyTables& t) {
             t.firewallPolicies.front()->incomingRules.front()->device = registry->findGroup("browsers");
         },
         true},
        {"a local access point", [](PolicyTables& t) { t.localAccessPointSeen = true; }, true},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        PolicyTables tables = policyTablesFixture();
        // Set in every case, also where no rule uses a group: a registry alone must not cause a
        // lookup, as the first case shows.
        tables.firewallPolicies.front()->registry = registry;
        each.load(tables);
        // The prediction has to agree with the lookups counted below. If it said false while a
        // decision still read a program, a caller relying on it would be misled.
        EXPECT_EQ(namesPrograms(tables), each.names);
        FakeProcesses processes;
        processes.programs[APP_PID] = {"/usr/bin/curl", "00"};
        // One outgoing and one incoming request are decided, so that a group is met whichever
        // direction its rule has. The answers are dropped, as only the lookups matter here.
        decidePolicyRequest(tables, processes, held(TCP, OUT, {LOCAL, 1}, {ipv4(10, 30, 0, 1), 443}), {});
        decidePolicyRequest(tables, processes,
                            held(TCP, IN, {LOCAL, INBOUND_PORT}, {ipv4(10, 9, 0, 1), 5000}), {});
        EXPECT_EQ(processes.lookups > 0, each.names);
    }
}

// A second configuration's policy after the fixture's: the first policy that rejects ends the
// walk, and each policy's incoming rules reach the driver under its own group.
TEST(PolicyDecision, TheFirstRejectingPolicyEndsTheWalkAndEachPolicyHasItsGroup) {
    PolicyTables tables = policyTablesFixture();
    CountedPtr<FirewallPolicy> second(new FirewallPolicy);
    second->handle = 8;
    // It would accept what the first denies, and denies what the first leaves alone.
    second->outgoingRules.push_back(
        makeFirewallRule(FirewallRule::kTcp, FirewallRule::kAccept, DENIED_FROM, DENIED_TO, {1, 65535}));
    second->outgoingRules.push_back(makeFirewallRule(FirewallRule::kTcp, FirewallRule::kDeny,
                                                     ipv4(10, 40, 0, 0), ipv4(10, 40, 255, 255), {1, 65535}));
    second->incomingRules.push_back(makeFirewallRule(FirewallRule::kTcp, FirewallRule::kAccept,
                                                     ipv4(10, 50, 0, 1), ipv4(10, 50, 0, 9),
                                                     {INBOUND_PORT, INBOUND_PORT}));
    tables.firewallPolicies.push_back(second);
    FakeProcesses processes;
    struct Case {
        uint32_t remote;
        uint32_t decision;
    };
    for (const Case& c : {Case{ipv4(10, 30, 0, 1), REJECT}, Case{ipv4(10, 40, 0, 1), REJECT},
                          Case{ipv4(10, 60, 0, 1), ACCEPT}}) {
        SCOPED_TRACE(c.remote);
        std::vector<IPRangeRule> rules;
        EXPECT_EQ(checkFirewallRules(tables, processes, held(TCP, OUT, {LOCAL, 1}, {c.remote, 443}), rules),
                  c.decision);
        EXPECT_TRUE(rules.empty());
    }
    std::vector<IPRangeRule> rules;
    EXPECT_EQ(checkFirewallRules(tables, processes,
                                 held(TCP, IN, {LOCAL, INBOUND_PORT}, {ipv4(10, 50, 0, 2), 50000}), rules),
              ACCEPT);
    // The group follows the policy's place in the list, so it is 2 here and has nothing to do with
    // the handle 8. The first policy's accept of any peer does not keep the second policy's rules
    // out.
    const IPRangeRule secondGroup{ipv4(10, 50, 0, 1), ipv4(10, 50, 0, 9), IP_RULE_ACCEPT, 2, 0};
    EXPECT_EQ(rules, (std::vector<IPRangeRule>{ANY_INBOUND, secondGroup}));
}

// A resource's first and last address and port are its own; the ones just outside are not.
TEST(PolicyDecision, AResourceHoldsTheEdgesOfItsRangesAndNothingPast) {
    PolicyTables tables = policyTablesFixture();
    CountedPtr<ResourceRule> edges =
        makeResourceRule(6, TCP_TUNNEL_PORT, ipv4(10, 70, 0, 10), ipv4(10, 70, 0, 20), 8000, "edges");
    // The rule is made with the single port 8000; raising the upper end to 8010 gives the port
    // range two different edges to test.
    edges->destinations.front().destination->portTo = 8010;
    // The fixture's resources are replaced, so a match can only come from this rule.
    tables.resourceRules = {edges};
    FakeProcesses processes;
    struct Case {
        Endpoint remote;
        bool matched;
    };
    const Case cases[] = {
        {{ipv4(10, 70, 0, 10), 8000}, true},  {{ipv4(10, 70, 0, 20), 8010}, true},
        {{ipv4(10, 70, 0, 9), 8000}, false},  {{ipv4(10, 70, 0, 21), 8010}, false},
        {{ipv4(10, 70, 0, 15), 7999}, false}, {{ipv4(10, 70, 0, 15), 8011}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << std::hex << c.remote.address << std::dec << ":" << c.remote.port);
        const PolicyAnswer answer =
            decidePolicyRequest(tables, processes, held(TCP, OUT, {LOCAL, 1}, c.remote), {});
        EXPECT_EQ(answer.kind, c.matched ? Kind::PendingTcp : Kind::Answer);
        EXPECT_EQ(answer.resource, c.matched ? edges.get() : nullptr);
    }
}

TEST(PolicyDecision, AListedConnectionIsDecidedAgainWithoutResourcesOrProxies) {
    const PolicyTables tables = policyTablesFixture();
    FakeProcesses processes;
    PolicyInfo connection = held(TCP, OUT, {LOCAL, 1}, {ipv4(10, 30, 0, 1), 443});
    std::vector<IPRangeRule> rules;
    // Only a decision and rules come back, so unlike decidePolicyRequest this call has no way to
    // leave a connection pending.
    EXPECT_EQ(decideConnectionAgain(tables, processes, connection, rules), REJECT);
    // The endpoints stay the same as in the rejected call before, so the rewrite port alone turns
    // the result into an accept.
    connection.remoteRewritePort = TCP_TUNNEL_PORT; // redirected: it stays
    EXPECT_EQ(decideConnectionAgain(tables, processes, connection, rules), ACCEPT);
    EXPECT_EQ(decideConnectionAgain(tables, processes, held(UDP, IN, {0, 68}, {DNS_SERVER, 67}), rules),
              ACCEPT);
    // The same vector went through the two outgoing calls before, so this exact comparison also
    // fails if one of them left a rule in the result.
    EXPECT_EQ(rules, (std::vector<IPRangeRule>{DHCP_SERVER, SYSTEM_CLOSE}));
}

} // namespace
} // namespace drivertest
