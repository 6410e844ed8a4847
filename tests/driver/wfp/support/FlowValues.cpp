/*
 * Builds the test inputs for one flow, always from the application's side: local is the source,
 * remote the destination. Layer values and metadata both come from a packet with an empty payload.
 */
#include "FlowValues.h"

#include "fixtures/driver/wfp/FlowSimulator.h"

namespace zoclient::wfp::test {

fixture::Ipv4Packet packetOf(const FlowEnds& flow, std::vector<uint8_t> payload) {
    fixture::Ipv4Packet packet;
    packet.protocol = flow.protocol;
    packet.source = flow.local;
    packet.destination = flow.remote;
    packet.payload = std::move(payload);
    return packet;
}

kshim::FWPS_INCOMING_VALUES valuesOf(const FlowEnds& flow, uint16_t layerId) {
    return fixture::incomingValues(packetOf(flow), layerId);
}

kshim::FWPS_INCOMING_METADATA_VALUES metadataOf(const FlowEnds& flow, uint32_t transportHeaderSize) {
    kshim::FWPS_INCOMING_METADATA_VALUES metadata = fixture::incomingMetadata(packetOf(flow), flow.processId);
    // Replaces whatever size the fixture filled in, also when the caller leaves the default 0.
    metadata.transportHeaderSize = transportHeaderSize;
    return metadata;
}

} // namespace zoclient::wfp::test
