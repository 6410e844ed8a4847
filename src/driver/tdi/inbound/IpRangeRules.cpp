/*
 * Turns an entry's rule list into a yes or no for one peer, and on request records it as the
 * entry's decision.
 */
#include "driver/tdi/inbound/IpRangeRules.h"

#include "driver/common/IPRangeRuleEvaluation.h"
#include "driver/common/PolicyInfo.h"
#include "driver/tdi/core/DriverConstants.h"

namespace zoclient {

bool ip_range_rules_accept(const ObjectTableEntry* entry, uint32_t peer) {
    const auto* rules = static_cast<const IPRangeRule*>(entry->valid_ip_list_);
    // A null list counts as zero rules whatever size is stored beside it.
    const size_t count = rules == nullptr ? 0 : entry->valid_ip_list_size_;
    return evaluate_ip_range_rules({rules, count}, peer) == POLICY_DECISION_ACCEPT;
}

bool apply_ip_range_rules(ObjectTableEntry* entry, uint32_t peer) {
    const bool accepted = ip_range_rules_accept(entry, peer);
    entry->decision = accepted ? DECISION_ACCEPT : DECISION_REJECT;
    return accepted;
}

} // namespace zoclient
