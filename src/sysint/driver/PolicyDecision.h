#pragma once

#include "driver/common/IPRangeRule.h"
#include "driver/common/PolicyInfo.h"
#include "sysint/driver/PolicyTables.h"
#include "sysint/driver/ProcessInfoSource.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

// How the driver controller decides a connection the driver holds: a function of the tables, who
// runs the connection, and which tunnel owns a flow its server opened.

// The largest answer the driver takes, and so at most 406 rules in one.
constexpr uint32_t kMaxPolicyAnswerLength = 8196;

struct PolicyAnswer {
    enum class Kind {
        Answer,     // send record (with rules) now
        PendingTcp, // matched a TCP resource: the tunnel's answer comes later
        None,       // nothing is sent; the driver gives the request up
    };
    Kind kind = Kind::None;
    const char* step = "";
    PolicyInfo record; // decision and rewrites set
    std::vector<IPRangeRule> rules;
    // With PendingTcp: the resource that matched.
    const ResourceRule* resource = nullptr;
    const Destination* destination = nullptr;
};

// The listen port (host order) of the tunnel that owns the server-opened UDP flow the request
// belongs to; none when no tunnel does.
using ServerFlowOwner = std::function<std::optional<uint16_t>(const PolicyInfo& request)>;

PolicyAnswer decidePolicyRequest(const PolicyTables& tables, ProcessInfoSource& processes,
                                 const PolicyInfo& request, const ServerFlowOwner& serverFlowOwner);

// A connection listed again after the tables changed: its new decision, and the rules (appended).
uint32_t decideConnectionAgain(const PolicyTables& tables, ProcessInfoSource& processes,
                               const PolicyInfo& connection, std::vector<IPRangeRule>& rules);

// Whether a decision may depend on the program behind a connection: a rule limited to a program group,
// or an access point reached through a local program. Without one, no program is read.
bool namesPrograms(const PolicyTables& tables);

bool isAccessPointConnection(const PolicyTables& tables, ProcessInfoSource& processes,
                             const PolicyInfo& request);
// Outgoing: whether a system rule lets it pass. Incoming: appends the system rules of its local end
// (then the firewall decides) and gives false.
bool checkSystemRules(const PolicyTables& tables, const PolicyInfo& request, std::vector<IPRangeRule>& rules);
// POLICY_DECISION_ACCEPT or POLICY_DECISION_REJECT; incoming requests also get their rules appended.
uint32_t checkFirewallRules(const PolicyTables& tables, ProcessInfoSource& processes,
                            const PolicyInfo& request, std::vector<IPRangeRule>& rules);
