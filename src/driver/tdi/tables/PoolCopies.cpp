/*
 * Allocates and frees the nonpaged pool blocks that hold bucket heads and policy rule copies. The
 * blocks carry DRIVER_POOL_TAG, and whoever frees them must pass the same tag, as free_rule_copy
 * does.
 */
#include "driver/tdi/tables/PoolCopies.h"

#include "driver/common/PolicyInfo.h"
#include "driver/kshim/base/NtStatus.h"
#include "driver/kshim/pool/PoolFunctions.h"
#include "driver/tdi/core/DriverConstants.h"

#include <cstring>
#include <new>

namespace zoclient {

void* allocate_bucket_table() {
    const size_t bytes = TABLE_BUCKET_COUNT * sizeof(void*);
    void* table = kshim::ExAllocatePoolWithTag(kshim::NonPagedPool, bytes, DRIVER_POOL_TAG);
    if (table != nullptr)
        std::memset(table, 0, bytes);
    return table;
}

// Safe to repeat on the same pair, since a null list is skipped and both values end up cleared.
void free_rule_copy(void** rules, uint32_t* count) {
    if (*rules != nullptr)
        kshim::ExFreePoolWithTag(*rules, DRIVER_POOL_TAG);
    *rules = nullptr;
    *count = 0;
}

kshim::NTSTATUS copy_policy_rules(const uint8_t* record, uint32_t count, void** rules, uint32_t* stored) {
    *rules = nullptr;
    *stored = 0;
    if (count == 0)
        return STATUS_SUCCESS;
    // The count is widened to 64 bits before the multiplication, so a large count cannot wrap into
    // a block that is too small.
    void* block = kshim::ExAllocatePoolWithTag(kshim::NonPagedPool, uint64_t{count} * sizeof(IPRangeRule),
                                               DRIVER_POOL_TAG);
    if (block == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    auto* copy = static_cast<IPRangeRule*>(block);
    // Pool memory is raw, so each rule is constructed in place.
    for (uint32_t index = 0; index < count; ++index)
        new (&copy[index]) IPRangeRule(PolicyInfo::rule(record, index));
    *rules = copy;
    *stored = count;
    return STATUS_SUCCESS;
}

} // namespace zoclient
