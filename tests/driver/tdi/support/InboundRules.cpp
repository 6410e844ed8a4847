/*
 * Builds a constant inbound rule table once, on the first call, and hands out references to it.
 */
#include "InboundRules.h"

namespace zoclient::test {

const std::vector<IPRangeRule>& groupedRules() {
    static const std::vector<IPRangeRule> rules = {
        {0x0A000000, 0x0A0000FF, IP_RULE_ACCEPT, 1, 0},
        {0x00000000, 0xFFFFFFFF, IP_RULE_DENY, 1, 0},
        {0x0A000005, 0x0A000005, IP_RULE_DENY, 2, 0},
    };
    return rules;
}

} // namespace zoclient::test
