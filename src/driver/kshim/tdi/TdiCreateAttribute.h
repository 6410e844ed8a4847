#pragma once

// The one extended attribute of a create on a transport, as the socket layer writes it and a
// transport reads it: its name says the kind of object ("TransportAddress" or
// "ConnectionContext"), its value follows the name and its terminating zero.

#include "driver/kshim/base/KernelTypes.h"
#include "driver/kshim/io/IoStackLocation.h"
#include "driver/kshim/io/Irp.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kshim {

// The header, the name and its zero, the value.
std::vector<uint8_t> tdiExtendedAttribute(const char* name, const void* value, size_t valueLength);

struct TdiCreateAttribute {
    bool present = false; // false for a create without one (a control channel)
    bool valid = false;   // false when its lengths run past the buffer
    std::string name;
    const uint8_t* value = nullptr;
    size_t valueLength = 0;
};

// The attribute of a create request as it reaches the transport.
TdiCreateAttribute readTdiCreateAttribute(Irp* irp, IoStackLocation* stack);

// "\Device\Tcp", "\Device\Udp" or "\Device\RawIp" for protocol 6, 17 or anything else.
const char* transportDeviceName(uint8_t protocol);

} // namespace kshim
