#pragma once

#include "base/threads/StaticMutex.h"

// Re-entrant mutex: the owning thread may lock it again and must unlock it as often. Shares the
// lock and unlock bodies of StaticMutex and adds the destructor that ends the lock.
class SimpleMutex : public StaticMutex {
public:
    SimpleMutex() noexcept = default;
    virtual ~SimpleMutex();
};
