#pragma once

// Pool blocks the tables and held requests share the handling of.

#include "driver/kshim/base/KernelTypes.h"

#include <cstdint>

namespace zoclient {

// A zeroed table of TABLE_BUCKET_COUNT chain heads; none when the pool has none.
void* allocate_bucket_table();
// Frees a rule list copy and clears its count, leaving both 0.
void free_rule_copy(void** rules, uint32_t* count);

} // namespace zoclient
