#pragma once

// An IPv4 end-point of the control records: address and port in host order, the port a u16 value
// in a u32 field. The driver compares only the port's low 16 bits.

#include <cstdint>

struct EndpointAddress {
    static constexpr uint32_t SIZE = 8;

    uint32_t address = 0;
    uint32_t port = 0;

    bool operator==(const EndpointAddress&) const = default;
    // Address equal and the ports' low 16 bits equal, as the driver matches a mapping's key.
    bool matches(uint32_t otherAddress, uint16_t otherPort) const {
        return address == otherAddress && static_cast<uint16_t>(port) == otherPort;
    }

    void write(uint8_t* out) const;
    static EndpointAddress read(const uint8_t* in);
};
