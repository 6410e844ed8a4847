/*
 * Hands a handle lookup to the running thread's table; access and mode are ignored, and the result
 * pointer is null before the lookup starts.
 */
#include "driver/kshim/object/ObjectFunctions.h"

#include "driver/kshim/base/NtStatus.h"
#include "driver/kshim/object/HandleTable.h"

namespace kshim {

NTSTATUS ObReferenceObjectByHandleRaw(HANDLE handle, ACCESS_MASK, ObjectType type, KPROCESSOR_MODE,
                                      KObject** object) {
    *object = nullptr;
    HandleTable* table = HandleTable::current();
    if (table == nullptr)
        return STATUS_INVALID_HANDLE;
    return table->reference(handle, type, object);
}

} // namespace kshim
