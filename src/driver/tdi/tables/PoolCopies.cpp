#include "driver/tdi/tables/PoolCopies.h"

#include "driver/kshim/pool/PoolFunctions.h"
#include "driver/tdi/core/DriverConstants.h"

#include <cstring>

namespace zoclient {

void* allocate_bucket_table() {
    const size_t bytes = TABLE_BUCKET_COUNT * sizeof(void*);
    void* table = kshim::ExAllocatePoolWithTag(kshim::NonPagedPool, bytes, DRIVER_POOL_TAG);
    if (table != nullptr)
        std::memset(table, 0, bytes);
    return table;
}

void free_rule_copy(void** rules, uint32_t* count) {
    if (*rules != nullptr)
        kshim::ExFreePoolWithTag(*rules, DRIVER_POOL_TAG);
    *rules = nullptr;
    *count = 0;
}

} // namespace zoclient
