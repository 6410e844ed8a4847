/*
 * Counts references to objects and deletes each with its last one, while a global counter follows
 * construction and destruction.
 */
#include "driver/kshim/object/KObject.h"

#include "driver/kshim/base/BugCheck.h"

namespace kshim {

namespace {
std::atomic<long> liveObjectCount{0};
}

KObject::KObject(ObjectType type) : type(type) {
    liveObjectCount.fetch_add(1);
}

KObject::~KObject() {
    liveObjectCount.fetch_sub(1);
}

long KObject::liveObjects() {
    return liveObjectCount.load();
}

void ObReferenceObject(KObject* object) {
    // fetch_add returns the count before the increment, so 0 or less means that the last reference
    // was already gone.
    if (object->references.fetch_add(1) <= 0)
        KeBugCheckEx(REFERENCE_BY_POINTER, "referencing an object that was freed");
}

void ObDereferenceObject(KObject* object) {
    const long left = object->references.fetch_sub(1) - 1;
    if (left < 0)
        KeBugCheckEx(REFERENCE_BY_POINTER, "dereferencing an object with no reference left");
    if (left == 0)
        delete object;
}

} // namespace kshim
