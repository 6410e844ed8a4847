/*
 * Ties the driver's state to its driver object. The object's extension holds just a pointer, while
 * the state itself is a separate pool block. Creation stores the pointer, driver_globals reads it
 * back, and destruction frees the block and stores null.
 */
#include "driver/tdi/core/DriverObjectGlobals.h"

#include "driver/kshim/base/NtStatus.h"
#include "driver/kshim/pool/PoolFunctions.h"
#include "driver/tdi/core/DriverGlobals.h"

#include <cstring>
#include <new>

namespace zoclient {

using namespace kshim;

namespace {

// The extension's client id: any address unique to this driver.
const char extension_client_id = 0;

// Only the address matters as the key, so creation and lookup must both go through this function.
void* client_id() {
    return const_cast<char*>(&extension_client_id);
}

} // namespace

NTSTATUS create_driver_globals(DriverObject* driver, DriverGlobals** globals) {
    *globals = nullptr;
    void* extension = nullptr;
    const NTSTATUS status =
        IoAllocateDriverObjectExtension(driver, client_id(), sizeof(DriverGlobals*), &extension);
    if (!NT_SUCCESS(status))
        return status;
    // Nonpaged, because the state contains the spin lock, timer and DPC used at raised IRQL.
    void* block = ExAllocatePoolWithTag(NonPagedPool, sizeof(DriverGlobals), DRIVER_POOL_TAG);
    if (block == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    auto* created = new (block) DriverGlobals();
    // Copies the pointer's own bytes, not the structure, into the extension.
    std::memcpy(extension, &created, sizeof(created));
    *globals = created;
    return STATUS_SUCCESS;
}

DriverGlobals* driver_globals(DriverObject* driver) {
    void* extension = IoGetDriverObjectExtension(driver, client_id());
    if (extension == nullptr)
        return nullptr;
    DriverGlobals* globals = nullptr;
    std::memcpy(&globals, extension, sizeof(globals));
    return globals;
}

void destroy_driver_globals(DriverObject* driver) {
    DriverGlobals* globals = driver_globals(driver);
    if (globals == nullptr)
        return;
    // The destructor is called by hand because the object was built in pool memory with placement
    // new.
    globals->~DriverGlobals();
    ExFreePoolWithTag(globals, DRIVER_POOL_TAG);
    DriverGlobals* none = nullptr;
    // The extension outlives the block, so the pointer is cleared: later lookups return null and a
    // second destroy does nothing.
    std::memcpy(IoGetDriverObjectExtension(driver, client_id()), &none, sizeof(none));
}

} // namespace zoclient
