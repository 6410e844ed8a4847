#pragma once

// The values and metadata an application's flow brings to the engine's layers.

#include "driver/kshim/wfp/FwpTypes.h"
#include "fixtures/driver/IpEndpoint.h"
#include "fixtures/driver/wfp/Ipv4Packet.h"

#include <cstdint>
#include <vector>

namespace zoclient::wfp::test {

struct FlowEnds {
    uint8_t protocol = 6;
    fixture::IpEndpoint local;
    fixture::IpEndpoint remote;
    uint64_t processId = 1111;
};

// A packet of the application's from its local to its remote end.
fixture::Ipv4Packet packetOf(const FlowEnds& flow, std::vector<uint8_t> payload = {});

kshim::FWPS_INCOMING_VALUES valuesOf(const FlowEnds& flow, uint16_t layerId);
kshim::FWPS_INCOMING_METADATA_VALUES metadataOf(const FlowEnds& flow, uint32_t transportHeaderSize = 0);

} // namespace zoclient::wfp::test
