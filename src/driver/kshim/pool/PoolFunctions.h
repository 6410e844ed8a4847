#pragma once

#include "driver/kshim/base/KernelTypes.h"

#include <cstddef>

namespace kshim {

enum POOL_TYPE { NonPagedPool = 0, PagedPool = 1 };

// nullptr when the pool has none to give (or a test chose this allocation to fail).
void* ExAllocatePoolWithTag(POOL_TYPE type, size_t bytes, ULONG tag);
void ExFreePoolWithTag(void* block, ULONG tag);
void ExFreePool(void* block);

} // namespace kshim
