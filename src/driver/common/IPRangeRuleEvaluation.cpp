#include "driver/common/IPRangeRuleEvaluation.h"

#include "driver/common/PolicyInfo.h"

namespace {

// Whether a rule before `index` of the same group passed the peer. Any earlier match of that group
// passed it, since a deny or final accept would have ended the evaluation. Groups need not stand
// together, so this looks back rather than remembering only the last group.
bool groupAlreadyPassed(std::span<const IPRangeRule> rules, size_t index, uint32_t peer) {
    for (size_t earlier = 0; earlier < index; ++earlier) {
        if (rules[earlier].group == rules[index].group && rules[earlier].covers(peer))
            return true;
    }
    return false;
}

} // namespace

uint32_t evaluate_ip_range_rules(std::span<const IPRangeRule> rules, uint32_t peer) {
    for (size_t index = 0; index < rules.size(); ++index) {
        const IPRangeRule& rule = rules[index];
        if (!rule.covers(peer) || groupAlreadyPassed(rules, index, peer))
            continue;
        // An action other than accept is a deny, so a damaged rule cannot let a peer in.
        if (rule.action != IP_RULE_ACCEPT)
            return POLICY_DECISION_REJECT;
        if (rule.final == 1)
            return POLICY_DECISION_ACCEPT;
    }
    return POLICY_DECISION_ACCEPT;
}
