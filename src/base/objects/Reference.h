#pragma once

#include "base/objects/MultiReferencedObject.h"

#include <type_traits>
#include <utility>

// Intrusive smart pointer over a MultiReferencedObject-derived T. Counting goes through the
// MultiReferencedObject base, wherever it lies inside T.
template <class T> class Reference {
public:
    Reference() noexcept = default;
    Reference(T* object) : pointer(object) { add(pointer); }
    Reference(const Reference& other) : pointer(other.pointer) { add(pointer); }
    Reference(Reference&& other) noexcept : pointer(std::exchange(other.pointer, nullptr)) {}
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    Reference(const Reference<U>& other) : pointer(other.get()) {
        add(pointer);
    }
    ~Reference() { release(); }

    // The new object gains its reference before the old one loses its, so assigning the object
    // already held never destroys it.
    Reference& operator=(T* object) {
        add(object);
        T* old = std::exchange(pointer, object);
        drop(old);
        return *this;
    }
    Reference& operator=(const Reference& other) { return *this = other.pointer; }
    Reference& operator=(Reference&& other) noexcept {
        if (this != &other) {
            T* old = std::exchange(pointer, std::exchange(other.pointer, nullptr));
            drop(old);
        }
        return *this;
    }

    void release() { drop(std::exchange(pointer, nullptr)); }

    T* get() const noexcept { return pointer; }
    T* operator->() const noexcept { return pointer; }
    T& operator*() const noexcept { return *pointer; }
    explicit operator bool() const noexcept { return pointer != nullptr; }
    bool operator==(const T* other) const noexcept { return pointer == other; }
    bool operator==(const Reference& other) const noexcept { return pointer == other.pointer; }

private:
    static void add(T* object) {
        if (object != nullptr)
            static_cast<MultiReferencedObject*>(object)->addRef();
    }
    static void drop(T* object) {
        if (object != nullptr)
            static_cast<MultiReferencedObject*>(object)->release();
    }

    T* pointer = nullptr;
};
