#pragma once

// A mapping the controller registers for traffic that its tunnels originate. The driver finds it
// by the key, the end-point the tunnel's own socket uses on the wire (address 0 matches any
// address); the application is shown the original peer instead. Only the filtering-engine build
// uses the application's own end-point.

#include "driver/common/EndpointAddress.h"

#include <cstdint>

struct AddressMapping {
    static constexpr uint32_t SIZE = 3 * EndpointAddress::SIZE;

    EndpointAddress key;
    EndpointAddress originalPeer;
    EndpointAddress application;

    bool operator==(const AddressMapping&) const = default;

    void write(uint8_t* out) const;
    static AddressMapping read(const uint8_t* in);
};
