/*
 * Shares one object among pointer copies through a separate heap block that holds the count and
 * the object's address. Wrapping a raw pointer makes a new block with count 1, copies share it,
 * moves hand it over, and the release that takes the count to 0 deletes both. Wrap a raw pointer
 * only once: a second block for the same object would count separately and delete it again.
 */
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

// Non-intrusive shared pointer for classes without a count of their own. It owns its object
// outright: the last copy deletes it.
template <class T> class CountedPtr {
public:
    struct CountBlock {
        std::atomic<int32_t> count;
        T* object;

        CountBlock(T* o) : count(1), object(o) {}
        int32_t increment() noexcept { return count.fetch_add(1, std::memory_order_relaxed) + 1; }
        // Acquire-release makes what other threads wrote through their copies visible before the
        // delete; increment can be relaxed because its caller already holds a reference.
        bool decrement() noexcept { return count.fetch_sub(1, std::memory_order_acq_rel) == 1; }
        // Frees the object and the block at the last release; returns the count left.
        int32_t release() {
            if (decrement()) {
                delete object;
                delete this;
                return 0;
            }
            return count.load(std::memory_order_relaxed);
        }
    };

    CountedPtr() noexcept = default;
    explicit CountedPtr(T* object) : block(object != nullptr ? new CountBlock(object) : nullptr) {}
    CountedPtr(const CountedPtr& other) : block(other.block) {
        if (block != nullptr)
            block->increment();
    }
    CountedPtr(CountedPtr&& other) noexcept : block(std::exchange(other.block, nullptr)) {}
    ~CountedPtr() { release(); }

    CountedPtr& operator=(const CountedPtr& other) {
        // The new block is counted before the old one is released, so self-assignment goes from 1
        // to 2 and back without a delete.
        if (other.block != nullptr)
            other.block->increment();
        CountBlock* old = std::exchange(block, other.block);
        if (old != nullptr)
            old->release();
        return *this;
    }
    CountedPtr& operator=(CountedPtr&& other) noexcept {
        if (this != &other) {
            CountBlock* old = std::exchange(block, std::exchange(other.block, nullptr));
            if (old != nullptr)
                old->release();
        }
        return *this;
    }

    void reset(T* object) {
        // The old object is released before the new one is wrapped, so object must not be the one
        // already held.
        release();
        if (object != nullptr)
            block = new CountBlock(object);
    }
    void release() {
        // The member is cleared before the delete, so a destructor that reaches back to this
        // pointer finds it empty and cannot release twice.
        if (CountBlock* old = std::exchange(block, nullptr))
            old->release();
    }

    T* get() const noexcept { return block != nullptr ? block->object : nullptr; }
    T* operator->() const noexcept { return get(); }
    T& operator*() const noexcept { return *get(); }
    bool isNull() const noexcept { return get() == nullptr; }
    // With copies on other threads this is a snapshot that may be outdated at once.
    int32_t useCount() const noexcept { return block != nullptr ? block->count.load() : 0; }
    bool operator==(const T* other) const noexcept { return get() == other; }

private:
    CountBlock* block = nullptr;
};
