/*
 * Lays a mapping's three end-points back to back in 24 bytes: key at 0, original peer at 8,
 * application at 16. Reader and writer must keep the same offsets.
 */
#include "driver/common/AddressMapping.h"

void AddressMapping::write(uint8_t* out) const {
    key.write(out);
    originalPeer.write(out + EndpointAddress::SIZE);
    application.write(out + 2 * EndpointAddress::SIZE);
}

AddressMapping AddressMapping::read(const uint8_t* in) {
    AddressMapping mapping;
    mapping.key = EndpointAddress::read(in);
    mapping.originalPeer = EndpointAddress::read(in + EndpointAddress::SIZE);
    mapping.application = EndpointAddress::read(in + 2 * EndpointAddress::SIZE);
    return mapping;
}
