#pragma once

#include "driver/common/IPRangeRule.h"

#include <vector>

namespace zoclient::test {

// Group 1 passes 10.0.0.0/24 without deciding and denies every other peer; group 2 denies
// 10.0.0.5: 10.0.0.5 is refused, 10.0.0.6 accepted, 192.168.1.1 refused.
const std::vector<IPRangeRule>& groupedRules();

} // namespace zoclient::test
