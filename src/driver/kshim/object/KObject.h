#pragma once

// An object of the kernel's object manager: reference counted, freed with its last reference.
// The count of live objects lets a test show that a driver dropped every reference it took.

#include "driver/kshim/base/KernelTypes.h"

#include <atomic>
#include <cstdint>

namespace kshim {

enum class ObjectType { Event, File };

class KObject {
public:
    explicit KObject(ObjectType type);
    virtual ~KObject();
    KObject(const KObject&) = delete;
    KObject& operator=(const KObject&) = delete;

    ObjectType objectType() const { return type; }
    long referenceCount() const { return references.load(); }
    static long liveObjects();

private:
    friend void ObReferenceObject(KObject* object);
    friend void ObDereferenceObject(KObject* object);

    const ObjectType type;
    std::atomic<long> references{1};
};

// Objects are created with one reference, which the creator owns.
void ObReferenceObject(KObject* object);
// The last dereference frees the object; one more is a halt.
void ObDereferenceObject(KObject* object);

} // namespace kshim
