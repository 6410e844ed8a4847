/*
 * Gives up references and lets the last release delete the object through destroy, which a
 * subclass may override.
 */
#include "base/objects/MultiReferencedObject.h"

void MultiReferencedObject::destroy() {
    delete this;
}

int32_t MultiReferencedObject::release() {
    const int32_t count = refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (count == 0)
        destroy();
    return count;
}
