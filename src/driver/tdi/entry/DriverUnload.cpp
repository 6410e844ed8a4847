#include "driver/tdi/entry/DriverUnload.h"

#include "driver/common/DriverIoctlProtocol.h"
#include "driver/kshim/io/DeviceFunctions.h"
#include "driver/tdi/control/InactivateDriver.h"
#include "driver/tdi/core/DriverGlobals.h"
#include "driver/tdi/core/DriverObjectGlobals.h"
#include "driver/tdi/core/GlobalObjects.h"

namespace zoclient {

using namespace kshim;

namespace {

void remove_filter_devices(DriverGlobals* globals, DriverObject* driver) {
    for (int index = 0; index < FILTER_COUNT; ++index) {
        if (globals->filter_devices[index] == nullptr)
            continue;
        // Requests already on their way to a filter go straight to the transport.
        const DriverObject* transport = globals->lower_devices[FILTER_TCP]->DriverObject;
        for (int major = 0; major < IRP_MJ_PNP; ++major)
            driver->MajorFunction[major] = transport->MajorFunction[major];
        IoDetachDevice(globals->lower_devices[index]);
        IoDeleteDevice(globals->filter_devices[index]);
        // The pointer stays, compared only, so that ot_free still finds each entry's transport.
    }
}

} // namespace

void driver_unload(DriverObject* driver) {
    DriverGlobals* globals = driver_globals(driver);
    if (globals == nullptr)
        return;
    if (globals->objects_ready)
        inactivate_driver(globals);
    remove_filter_devices(globals, driver);
    if (globals->control_device != nullptr) {
        IoDeleteSymbolicLink(ZOCLIENT_LINK_NAME);
        IoDeleteDevice(globals->control_device);
        globals->control_device = nullptr;
    }
    free_global_objects(globals);
    destroy_driver_globals(driver);
}

} // namespace zoclient
