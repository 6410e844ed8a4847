#pragma once

#include "driver/common/IPRangeRule.h"

#include <cstdint>
#include <span>

// The decision of a rule list for a peer address (host order): POLICY_DECISION_ACCEPT or
// POLICY_DECISION_REJECT. Rules are visited in order; a group whose rule has passed the peer is
// not looked at again; a matching deny rejects at once, a matching final accept accepts at once;
// a list that ends without a reject accepts, and so does an empty one.
uint32_t evaluate_ip_range_rules(std::span<const IPRangeRule> rules, uint32_t peer);
