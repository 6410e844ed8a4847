/*
 * Maps a filter device to the transport device beneath it through two arrays in the globals that
 * share their slot numbers.
 */
#include "driver/tdi/core/DeviceMap.h"

#include "driver/tdi/core/DriverAssert.h"
#include "driver/tdi/core/DriverGlobals.h"

namespace zoclient {

kshim::Device* get_original_devobj(DriverGlobals* globals, kshim::Device* device, uint8_t* protocol) {
    // Must stay in FilterIndex order: a match in slot 1 gives lower_devices[1] and PROTOCOL_UDP.
    static constexpr uint8_t protocols[FILTER_COUNT] = {PROTOCOL_TCP, PROTOCOL_UDP, PROTOCOL_RAW_IP};
    kshim::Device* result = nullptr;
    for (int index = 0; index < FILTER_COUNT; ++index) {
        // A null device is excluded, as it would otherwise match an empty filter slot.
        if (device != nullptr && globals->filter_devices[index] == device) {
            result = globals->lower_devices[index];
            if (protocol != nullptr)
                *protocol = protocols[index];
        }
    }
    DASSERT(globals, result != NULL);
    return result;
}

} // namespace zoclient
