/*
 * Decides what happens to a connection the driver holds, using only the tables, the program behind
 * it and the owner of a server-opened flow. A new request passes through an ordered chain: access
 * points, name proxies, system rules, server flows, resources, loopback and finally the firewall
 * rules; the first step that settles it ends the chain. A connection listed again takes a shorter
 * path that never adds a rewrite. Records hold host order while most table addresses are in
 * network order, so addresses are converted before they are compared.
 */
#include "sysint/driver/PolicyDecision.h"

#include "base/ezo/Ezo.h"
#include "base/text/StringUtilities.h"
#include "platform/net/SocketBind.h"
#include "sysint/driver/PolicyInfoDump.h"

#include <algorithm>

namespace {

constexpr uint32_t kLoopback = 0x7F000001;
constexpr uint16_t kDnsPort = 53;
constexpr uint16_t kNetbiosPort = 137;
constexpr const char* kAccessPointProgram = "access-point.exe";

// Whatever is not TCP is treated as UDP when rules are compared.
uint8_t protocolClassOf(const PolicyInfo& request) {
    return request.protocol == POLICY_PROTOCOL_TCP ? SystemRule::kTcp : SystemRule::kUdp;
}

bool outgoing(const PolicyInfo& request) {
    return request.direction == POLICY_DIRECTION_OUTGOING;
}

// A rule's end (network order, 0 any) matches the request's (host order).
bool endMatches(uint32_t ruleAddress, uint16_t rulePort, uint32_t address, uint32_t port) {
    // Zero is tested before the conversion and acts as a wildcard for address and port separately:
    // a rule 0:53 matches port 53 at whatever address.
    return (ruleAddress == 0 || platform::addressFromNetwork(ruleAddress) == address) &&
           (rulePort == 0 || rulePort == port);
}

// The last component of a path, whichever separator it uses.
std::string fileNameOf(const std::string& path) {
    // "C:\dir/tool.exe" gives "tool.exe"; a path without a separator is returned whole, and one
    // ending in a separator gives an empty name.
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void getProcessInfoQuietly(ProcessInfoSource& processes, uint32_t processId, std::string& path,
                           std::string& md5) {
    try {
        processes.getProcessInfo(processId, path, md5);
    } catch (const Ezo&) {
        // Both strings are cleared so that a half-filled result cannot pass for a known program.
        // Callers see an unreadable process as an empty path and digest.
        path.clear();
        md5.clear();
    }
}

// The local end moves to the acquired address while there is one; otherwise the rewrite repeats
// the connection's own address.
uint32_t localRewriteAddressOf(const PolicyTables& tables, const PolicyInfo& request) {
    return tables.acquiredAddress != 0 ? platform::addressFromNetwork(tables.acquiredAddress)
                                       : request.localAddress;
}

// The resource whose destination holds the request's remote end, the first in order.
bool findResource(const PolicyTables& tables, const PolicyInfo& request, PolicyAnswer& answer) {
    // An end that is not fully known cannot be looked up, so it matches no resource.
    if (request.remoteAddress == 0 || request.remotePort == 0)
        return false;
    for (const CountedPtr<ResourceRule>& rule : tables.resourceRules) {
        if (rule->protocol != request.protocol)
            continue;
        for (const ResourceRule::Entry& entry : rule->destinations) {
            const Destination& destination = *entry.destination;
            const uint32_t from = platform::addressFromNetwork(destination.ipFrom);
            const uint32_t to = platform::addressFromNetwork(destination.ipTo);
            if (from <= request.remoteAddress && request.remoteAddress <= to &&
                destination.portFrom <= request.remotePort && request.remotePort <= destination.portTo) {
                answer.record.remoteRewriteAddress = rule->listenAddress;
                answer.record.remoteRewritePort = rule->listenPort;
                answer.record.localRewriteAddress = localRewriteAddressOf(tables, request);
                answer.record.localRewritePort = request.localPort;
                // These are plain pointers into the tables, so the answer may be used only while
                // the tables still keep this rule.
                answer.resource = rule.get();
                answer.destination = &destination;
                return true;
            }
        }
    }
    return false;
}

// Works on a copy of the answer, so rewrites and rules gathered by earlier steps go out with the
// acceptance.
PolicyAnswer accept(PolicyAnswer answer, const char* step) {
    answer.kind = PolicyAnswer::Kind::Answer;
    answer.step = step;
    answer.record.decision = POLICY_DECISION_ACCEPT;
    return answer;
}

// The firewall's rules are appended to system rules that checkSystemRules may have left in the
// answer, and the length limit applies to both together. With 407 rules the answer is too long and
// becomes None, whatever the decision was.
PolicyAnswer firewall(const PolicyTables& tables, ProcessInfoSource& processes, PolicyAnswer answer) {
    answer.record.decision = checkFirewallRules(tables, processes, answer.record, answer.rules);
    answer.step = "3: SET POLICY, no rewrite";
    answer.kind = PolicyInfo::lengthFor(answer.rules.size()) > kMaxPolicyAnswerLength
                      ? PolicyAnswer::Kind::None
                      : PolicyAnswer::Kind::Answer;
    return answer;
}

} // namespace

// A rule with a device is one limited to a program group. A single such rule in some policy, in
// either direction, is enough for processes to be read.
bool namesPrograms(const PolicyTables& tables) {
    const auto limited = [](const CountedPtr<FirewallRule>& rule) { return !rule->device.isNull(); };
    return tables.localAccessPointSeen ||
           std::any_of(
               tables.firewallPolicies.begin(), tables.firewallPolicies.end(),
               [&limited](const CountedPtr<FirewallPolicy>& policy) {
                   return std::any_of(policy->incomingRules.begin(), policy->incomingRules.end(), limited) ||
                          std::any_of(policy->outgoingRules.begin(), policy->outgoingRules.end(), limited);
               });
}

bool isAccessPointConnection(const PolicyTables& tables, ProcessInfoSource& processes,
                             const PolicyInfo& request) {
    // The end-point comparison comes first because it needs no look at the process. It covers
    // outgoing TCP only; the program test below applies to both directions and protocols.
    if (outgoing(request) && request.protocol == POLICY_PROTOCOL_TCP && request.remoteAddress != 0 &&
        request.remotePort != 0) {
        for (const CountedPtr<AccessPointEntry>& entry : tables.accessPoints) {
            if (entry->address == request.remoteAddress && entry->port == request.remotePort)
                return true;
        }
    }
    if (!tables.localAccessPointSeen)
        return false;
    std::string path;
    std::string md5;
    getProcessInfoQuietly(processes, request.processId, path, md5);
    // The empty digest is refused here, since otherwise an unreadable process could equal an entry
    // whose checksum is empty. The file name alone is not enough either: the digest must also
    // match an entry.
    if (md5.empty() || compareNoCase(fileNameOf(path), kAccessPointProgram) != 0)
        return false;
    // Entries keep their checksum in upper case and the comparison is exact.
    const std::string digest = toUpper(md5);
    for (const CountedPtr<AccessPointEntry>& entry : tables.accessPoints) {
        if (entry->checksum == digest)
            return true;
    }
    return false;
}

bool checkSystemRules(const PolicyTables& tables, const PolicyInfo& request,
                      std::vector<IPRangeRule>& rules) {
    const uint8_t protocolClass = protocolClassOf(request);
    if (!outgoing(request)) {
        bool appended = false;
        for (const SystemRule& rule : tables.systemRules) {
            if (rule.direction != SystemRule::kIncoming || rule.protocol != protocolClass ||
                !endMatches(rule.localAddress, rule.localPort, request.localAddress, request.localPort))
                continue;
            const uint32_t remote = platform::addressFromNetwork(rule.remoteAddress);
            rules.push_back({remote, remote, IP_RULE_ACCEPT, IP_RULE_SYSTEM_GROUP, 1});
            appended = true;
        }
        // One closing range over all addresses follows the single ones, and only if at least one
        // of those was added.
        if (appended)
            rules.push_back({0, 0xFFFFFFFF, IP_RULE_ACCEPT, IP_RULE_SYSTEM_GROUP, 0});
        return false;
    }
    for (const SystemRule& rule : tables.systemRules) {
        if (rule.direction == SystemRule::kOutgoing && rule.protocol == protocolClass &&
            endMatches(rule.localAddress, rule.localPort, request.localAddress, request.localPort) &&
            endMatches(rule.remoteAddress, rule.remotePort, request.remoteAddress, request.remotePort))
            return true;
    }
    return false;
}

uint32_t checkFirewallRules(const PolicyTables& tables, ProcessInfoSource& processes,
                            const PolicyInfo& request, std::vector<IPRangeRule>& rules) {
    const uint8_t protocolClass = protocolClassOf(request);
    std::string path;
    std::string md5;
    // Reading a program is skipped when no rule could use it; path and digest then stay empty for
    // the registry match below.
    if (namesPrograms(tables))
        getProcessInfoQuietly(processes, request.processId, path, md5);
    // Starts accepted, so a request passes when there are no policies or when none of their rules
    // match.
    bool accepted = true;
    // Numbers the policies from 1, so that the ranges collected for each configuration stay apart
    // in the driver's list.
    uint32_t group = 1;
    for (const CountedPtr<FirewallPolicy>& policy : tables.firewallPolicies) {
        const AppFilterMask mask =
            policy->registry.isNull() ? AppFilterMask() : policy->registry->match(path, md5);
        if (outgoing(request)) {
            for (const CountedPtr<FirewallRule>& rule : policy->outgoingRules) {
                // Deny is the starting value, so a match that left the action unset would refuse
                // the connection.
                uint8_t action = FirewallRule::kDeny;
                if (rule->matchOutgoing(action, protocolClass, mask,
                                        platform::addressToNetwork(request.remoteAddress),
                                        static_cast<uint16_t>(request.remotePort))) {
                    // The first matching rule settles this policy, but an acceptance must hold in
                    // each later one too. If policy 1 accepts and policy 2 denies, the request is
                    // rejected and policy 3 is not looked at.
                    accepted = action == FirewallRule::kAccept;
                    break;
                }
            }
        } else {
            for (const CountedPtr<FirewallRule>& rule : policy->incomingRules) {
                dumpPolicyInfo("checking FW rules", request);
                // Collecting stops at the first rule that returns true, then the next policy adds
                // its own under the next group. This branch never rejects: an incoming request
                // leaves accepted, with the collected ranges beside it.
                if (rule->collectIncoming(rules, protocolClass, mask,
                                          static_cast<uint16_t>(request.localPort), group)) {
                    accepted = true;
                    break;
                }
            }
        }
        if (!accepted)
            break;
        ++group;
    }
    return accepted ? POLICY_DECISION_ACCEPT : POLICY_DECISION_REJECT;
}

PolicyAnswer decidePolicyRequest(const PolicyTables& tables, ProcessInfoSource& processes,
                                 const PolicyInfo& request, const ServerFlowOwner& serverFlowOwner) {
    PolicyAnswer answer;
    answer.record = request;
    // Old rewrites are cleared because a nonzero one means a redirect, here and in
    // decideConnectionAgain.
    answer.record.remoteRewriteAddress = answer.record.remoteRewritePort = 0;
    answer.record.localRewriteAddress = answer.record.localRewritePort = 0;
    answer.record.ruleCount = 0;
    PolicyInfo& record = answer.record;

    // Must come before the resource lookup: a resource range that covers an access point's address
    // would otherwise send the connection to the access point into a tunnel.
    if (isAccessPointConnection(tables, processes, record))
        return accept(answer, "1: SET POLICY, permitted");

    const bool dns = tables.dnsEnabled && record.remotePort == kDnsPort;
    const bool netbios = tables.netbiosEnabled && record.remotePort == kNetbiosPort;
    // Queries of our own process are left out, since they would otherwise be rewritten to the
    // proxy as well.
    if ((dns || netbios) && outgoing(record) && record.processId != tables.ownProcessId) {
        // Name queries over TCP are not sent to the proxy; they go straight to the firewall rules,
        // past the system rules and resources.
        if (record.protocol == POLICY_PROTOCOL_TCP)
            return firewall(tables, processes, answer);
        // The proxy listens on loopback only, so the query goes there, whatever the socket's address.
        record.localRewriteAddress = record.localAddress;
        record.localRewritePort = record.localPort;
        record.remoteRewriteAddress = kLoopback;
        record.remoteRewritePort = dns ? tables.dnsProxyPort : tables.netbiosProxyPort;
        return accept(answer, "2: SET POLICY, UDP");
    }

    // Comes after the proxies, so an enabled DNS proxy also gets the queries that a system rule
    // for port 53 would let pass. For incoming requests this call only adds rules and the chain
    // goes on.
    if (checkSystemRules(tables, record, answer.rules))
        return accept(answer, "1: SET POLICY, permitted");

    // The owner function may be empty, in which case this step is skipped. A flow with an owner is
    // sent to that tunnel's listen port at the acquired address.
    if (outgoing(record) && record.protocol == POLICY_PROTOCOL_UDP && serverFlowOwner) {
        if (const std::optional<uint16_t> port = serverFlowOwner(record)) {
            const uint32_t acquired = platform::addressFromNetwork(tables.acquiredAddress);
            record.remoteRewriteAddress = acquired;
            record.remoteRewritePort = *port;
            record.localRewriteAddress = localRewriteAddressOf(tables, record);
            record.localRewritePort = record.localPort;
            return accept(answer, "1: SET POLICY, permitted");
        }
    }

    const bool matched = findResource(tables, record, answer);
    if (!outgoing(record) && (record.localAddress >> 24) == 0x7F)
        return accept(answer, "1: SET POLICY, permitted");
    if (matched && record.protocol == POLICY_PROTOCOL_TCP) {
        // The rewrites are already in the record, but the decision is still open: it depends on
        // whether the tunnel can open its channel.
        answer.kind = PolicyAnswer::Kind::PendingTcp;
        answer.step = "0: SET POLICY, connection response";
        return answer;
    }
    // UDP has no channel to wait for, so the rewritten record is accepted at once.
    if (matched && record.protocol == POLICY_PROTOCOL_UDP)
        return accept(answer, "2: SET POLICY, UDP");
    return firewall(tables, processes, answer);
}

uint32_t decideConnectionAgain(const PolicyTables& tables, ProcessInfoSource& processes,
                               const PolicyInfo& connection, std::vector<IPRangeRule>& rules) {
    // A connection that was already redirected keeps its acceptance. One that was not is checked
    // without the proxy and resource steps, so changed tables can refuse it but not redirect it.
    if (connection.remoteRewriteAddress != 0 || connection.remoteRewritePort != 0)
        return POLICY_DECISION_ACCEPT;
    if (isAccessPointConnection(tables, processes, connection))
        return POLICY_DECISION_ACCEPT;
    if (checkSystemRules(tables, connection, rules))
        return POLICY_DECISION_ACCEPT;
    return checkFirewallRules(tables, processes, connection, rules);
}
