#pragma once

// The handles of one process, or here of one control connection: the driver is given a handle in
// a control request and references the object through the table of the requesting thread. Each
// handle holds one reference; closing it, or the table going, drops it.

#include "driver/kshim/base/KernelTypes.h"
#include "driver/kshim/object/KObject.h"

#include <map>
#include <mutex>

namespace kshim {

class HandleTable {
public:
    HandleTable() = default;
    ~HandleTable();
    HandleTable(const HandleTable&) = delete;
    HandleTable& operator=(const HandleTable&) = delete;

    // Takes a reference of its own; handles are multiples of 4 from 4 on, never reused.
    HANDLE insert(KObject* object);
    NTSTATUS close(HANDLE handle);
    // On success *object carries a new reference for the caller.
    NTSTATUS reference(HANDLE handle, ObjectType type, KObject** object);
    size_t size();

    // The table of the running thread, nullptr when it has none.
    static HandleTable* current();
    // Makes `table` the running thread's; returns the one it replaces.
    static HandleTable* exchangeCurrent(HandleTable* table);

private:
    std::mutex mutex;
    std::map<HANDLE, KObject*> objects;
    HANDLE nextHandle = 4;
};

} // namespace kshim
