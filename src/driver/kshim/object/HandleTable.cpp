/*
 * Maps handle numbers to counted objects and remembers which table the running thread works with.
 * A handle's reference is taken in insert and dropped by close or the destructor, while
 * reference() adds a separate one that its caller must drop.
 */
#include "driver/kshim/object/HandleTable.h"

#include "driver/kshim/base/NtStatus.h"

namespace kshim {

namespace {
// One pointer per thread, not owned: the table must outlive its time as the current one.
thread_local HandleTable* threadHandleTable = nullptr;
}

HandleTable::~HandleTable() {
    for (auto& entry : objects)
        ObDereferenceObject(entry.second);
}

HANDLE HandleTable::insert(KObject* object) {
    // Counted before the handle becomes visible, so a close from another thread finds the table's
    // reference already there.
    ObReferenceObject(object);
    std::lock_guard<std::mutex> lock(mutex);
    const HANDLE handle = nextHandle;
    nextHandle += 4;
    objects.emplace(handle, object);
    return handle;
}

NTSTATUS HandleTable::close(HANDLE handle) {
    KObject* object;
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto found = objects.find(handle);
        if (found == objects.end())
            return STATUS_INVALID_HANDLE;
        object = found->second;
        objects.erase(found);
    }
    // Outside the lock, because the last reference runs the object's destructor.
    ObDereferenceObject(object);
    return STATUS_SUCCESS;
}

NTSTATUS HandleTable::reference(HANDLE handle, ObjectType type, KObject** object) {
    std::lock_guard<std::mutex> lock(mutex);
    auto found = objects.find(handle);
    if (found == objects.end())
        return STATUS_INVALID_HANDLE;
    if (found->second->objectType() != type)
        return STATUS_OBJECT_TYPE_MISMATCH;
    // Under the table's lock, so a concurrent close cannot free it first.
    ObReferenceObject(found->second);
    *object = found->second;
    return STATUS_SUCCESS;
}

size_t HandleTable::size() {
    std::lock_guard<std::mutex> lock(mutex);
    return objects.size();
}

HandleTable* HandleTable::current() {
    return threadHandleTable;
}

HandleTable* HandleTable::exchangeCurrent(HandleTable* table) {
    HandleTable* previous = threadHandleTable;
    threadHandleTable = table;
    return previous;
}

} // namespace kshim
