/*
 * Finds a stack location in the memory directly behind the Irp object, halting on an index outside
 * 1 to StackCount.
 */
#include "driver/kshim/io/Irp.h"

#include "driver/kshim/base/BugCheck.h"

namespace kshim {

IoStackLocation* Irp::location(int index) {
    if (index < 1 || index > StackCount)
        KeBugCheckEx(NO_MORE_IRP_STACK_LOCATIONS,
                     "stack location " + std::to_string(index) + " of " + std::to_string(StackCount));
    return reinterpret_cast<IoStackLocation*>(this + 1) + (index - 1);
}

} // namespace kshim
