/*
 * Forwards the kernel's pool calls to the one KPool; the pool type is ignored, so paged and
 * nonpaged blocks share the same counts.
 */
#include "driver/kshim/pool/PoolFunctions.h"

#include "driver/kshim/pool/KPool.h"

namespace kshim {

void* ExAllocatePoolWithTag(POOL_TYPE, size_t bytes, ULONG tag) {
    return KPool::instance().allocate(bytes, tag);
}

void ExFreePoolWithTag(void* block, ULONG tag) {
    KPool::instance().release(block, tag);
}

void ExFreePool(void* block) {
    KPool::instance().release(block);
}

} // namespace kshim
