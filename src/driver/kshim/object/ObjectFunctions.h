#pragma once

#include "driver/kshim/base/KernelTypes.h"
#include "driver/kshim/object/KObject.h"

namespace kshim {

// The object types a driver names when it references by handle.
inline constexpr ObjectType ExEventObjectType = ObjectType::Event;
inline constexpr ObjectType IoFileObjectType = ObjectType::File;

constexpr ACCESS_MASK EVENT_MODIFY_STATE = 0x0002;
constexpr ACCESS_MASK FILE_ANY_ACCESS = 0;

// Looks the handle up in the running thread's table: STATUS_INVALID_HANDLE when it has none or
// the handle is not in it, STATUS_OBJECT_TYPE_MISMATCH for another type. On success *object
// carries a reference the caller drops with ObDereferenceObject.
NTSTATUS ObReferenceObjectByHandleRaw(HANDLE handle, ACCESS_MASK access, ObjectType type,
                                      KPROCESSOR_MODE mode, KObject** object);

template <class T>
NTSTATUS ObReferenceObjectByHandle(HANDLE handle, ACCESS_MASK access, ObjectType type, KPROCESSOR_MODE mode,
                                   T** object, void* /*handleInformation*/) {
    KObject* found = nullptr;
    const NTSTATUS status = ObReferenceObjectByHandleRaw(handle, access, type, mode, &found);
    *object = static_cast<T*>(found);
    return status;
}

} // namespace kshim
