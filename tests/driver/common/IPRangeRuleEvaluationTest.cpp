// test-label: unit
// How a list of peer rules decides: groups, an at-once deny, a final accept, and accept when the
// list runs out or is empty.
#include "driver/common/IPRangeRuleEvaluation.h"
#include "driver/common/PolicyInfo.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

constexpr uint32_t ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return a << 24 | b << 16 | c << 8 | d;
}

constexpr uint32_t kAccept = POLICY_DECISION_ACCEPT;
constexpr uint32_t kReject = POLICY_DECISION_REJECT;

IPRangeRule acceptRule(uint32_t low, uint32_t high, uint32_t group, uint32_t final = 0) {
    return {low, high, IP_RULE_ACCEPT, group, final};
}
IPRangeRule denyRule(uint32_t low, uint32_t high, uint32_t group) {
    return {low, high, IP_RULE_DENY, group, 0};
}

const IPRangeRule kAnyDenied = denyRule(0, 0xFFFFFFFF, 1);

struct RuleCase {
    const char* name;
    std::vector<IPRangeRule> rules;
    uint32_t peer;
    uint32_t decision;
};

class IPRangeRuleEvaluation : public ::testing::TestWithParam<RuleCase> {};

TEST_P(IPRangeRuleEvaluation, Decides) {
    const RuleCase& c = GetParam();
    EXPECT_EQ(evaluate_ip_range_rules(c.rules, c.peer), c.decision);
}

// Group 1 passes 10.0.0.0/24 and denies everyone else; group 2 denies 10.0.0.5.
const std::vector<IPRangeRule> kTwoGroups{acceptRule(ip(10, 0, 0, 0), ip(10, 0, 0, 255), 1), kAnyDenied,
                                          denyRule(ip(10, 0, 0, 5), ip(10, 0, 0, 5), 2)};

INSTANTIATE_TEST_SUITE_P(
    Cases, IPRangeRuleEvaluation,
    ::testing::Values(
        RuleCase{"GroupPassesThenLaterGroupDenies", kTwoGroups, ip(10, 0, 0, 5), kReject},
        RuleCase{"GroupPassesAndNoLaterRuleMatches", kTwoGroups, ip(10, 0, 0, 6), kAccept},
        RuleCase{"OutsideTheAcceptedRangeTheGroupDenies", kTwoGroups, ip(10, 0, 1, 6), kReject},
        RuleCase{"EmptyListAccepts", {}, ip(10, 0, 0, 5), kAccept},
        RuleCase{"NoRuleMatches", {denyRule(ip(10, 0, 0, 1), ip(10, 0, 0, 9), 1)}, ip(10, 0, 0, 10), kAccept},
        RuleCase{"LowAboveHighCoversNothing",
                 {denyRule(ip(10, 0, 0, 9), ip(10, 0, 0, 1), 1)},
                 ip(10, 0, 0, 5),
                 kAccept},
        RuleCase{
            "BoundsAreInclusive", {denyRule(ip(10, 0, 0, 1), ip(10, 0, 0, 9), 1)}, ip(10, 0, 0, 9), kReject},
        RuleCase{"DenyRejectsAtOnce",
                 {denyRule(ip(10, 0, 0, 5), ip(10, 0, 0, 5), 1), acceptRule(0, 0xFFFFFFFF, 2, 1)},
                 ip(10, 0, 0, 5),
                 kReject},
        RuleCase{"FinalAcceptAcceptsAtOnce",
                 {acceptRule(ip(10, 0, 0, 0), ip(10, 0, 0, 255), 1, 1), denyRule(0, 0xFFFFFFFF, 2)},
                 ip(10, 0, 0, 5),
                 kAccept},
        RuleCase{"NonFinalAcceptGoesOnToTheNextGroup",
                 {acceptRule(ip(10, 0, 0, 0), ip(10, 0, 0, 255), 1), denyRule(0, 0xFFFFFFFF, 2)},
                 ip(10, 0, 0, 5),
                 kReject},
        // The controller's system rules close with a catch-all of their own group.
        RuleCase{"SystemGroupCatchAll",
                 {acceptRule(ip(10, 0, 0, 0), ip(10, 0, 0, 255), 1), kAnyDenied,
                  acceptRule(ip(10, 0, 0, 53), ip(10, 0, 0, 53), IP_RULE_SYSTEM_GROUP, 1),
                  denyRule(0, 0xFFFFFFFF, IP_RULE_SYSTEM_GROUP)},
                 ip(10, 0, 0, 53),
                 kAccept},
        // A passed group is not looked at again, even where its rules stand apart.
        RuleCase{
            "PassedGroupSkippedWhereverItsRulesStand",
            {acceptRule(ip(10, 0, 0, 0), ip(10, 0, 0, 255), 1), acceptRule(0, 0xFFFFFFFF, 2), kAnyDenied},
            ip(10, 0, 0, 5),
            kAccept},
        // An action that is neither accept nor deny denies, so a damaged rule lets no peer in.
        RuleCase{"UnknownActionDenies", {{0, 0xFFFFFFFF, 7, 1, 1}}, ip(10, 0, 0, 5), kReject},
        RuleCase{"FinalOtherThanOneIsNotFinal",
                 {acceptRule(0, 0xFFFFFFFF, 1, 2), denyRule(0, 0xFFFFFFFF, 2)},
                 ip(10, 0, 0, 5),
                 kReject}),
    [](const ::testing::TestParamInfo<RuleCase>& info) { return info.param.name; });

} // namespace
