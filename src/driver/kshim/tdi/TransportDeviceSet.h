#pragma once

// The three devices of a transport below the filter, "\Device\Tcp", "\Device\Udp" and
// "\Device\RawIp", of one driver object whose every request goes to the owner's dispatch. Made
// before the filter loads (it attaches to them by name) and deleted after it unloaded.

#include "driver/kshim/io/Device.h"
#include "driver/kshim/io/DriverObject.h"
#include "driver/kshim/io/Irp.h"

#include <functional>
#include <memory>

namespace kshim {

class TransportDeviceSet {
public:
    using Dispatch = std::function<NTSTATUS(Device*, Irp*)>;

    TransportDeviceSet(const char* driverName, Dispatch dispatch);
    ~TransportDeviceSet();
    TransportDeviceSet(const TransportDeviceSet&) = delete;
    TransportDeviceSet& operator=(const TransportDeviceSet&) = delete;

    // 0 Tcp, 1 Udp, 2 RawIp; none once removed or when it could not be made.
    Device* device(int index) const { return devices[index]; }
    // 6, 17 or 0 for a device of the set.
    uint8_t protocolOf(const Device* device) const;
    // Takes a device away, as on a system without it.
    void remove(int index);
    DriverObject* driverObject() const { return driver.get(); }

private:
    static NTSTATUS route(Device* device, Irp* irp);

    const Dispatch dispatch;
    std::unique_ptr<DriverObject> driver;
    Device* devices[3] = {};
};

} // namespace kshim
