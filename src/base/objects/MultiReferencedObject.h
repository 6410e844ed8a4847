#pragma once

#include <atomic>
#include <cstdint>

// Base of every object shared between threads. The count starts at 0: the first Reference that
// takes the object adds the first reference, and the last release destroys it on that thread.
class MultiReferencedObject {
public:
    MultiReferencedObject() = default;
    MultiReferencedObject(const MultiReferencedObject&) = delete;
    MultiReferencedObject& operator=(const MultiReferencedObject&) = delete;

    virtual void destroy();
    virtual ~MultiReferencedObject() = default;

    int32_t addRef() noexcept { return refCount.fetch_add(1, std::memory_order_relaxed) + 1; }
    int32_t release();
    int32_t getRefCount() const noexcept { return refCount.load(std::memory_order_relaxed); }

private:
    std::atomic<int32_t> refCount{0};
};
