#include "FlowValues.h"

namespace zoclient::wfp::test {

kshim::FWPS_INCOMING_VALUES valuesOf(const FlowEnds& flow, uint16_t layerId) {
    kshim::FWPS_INCOMING_VALUES values;
    values.layerId = layerId;
    values.protocol = flow.protocol;
    values.localAddress = flow.local.address;
    values.localPort = flow.local.port;
    values.remoteAddress = flow.remote.address;
    values.remotePort = flow.remote.port;
    values.interfaceIndex = 7;
    return values;
}

kshim::FWPS_INCOMING_METADATA_VALUES metadataOf(const FlowEnds& flow, uint32_t transportHeaderSize) {
    kshim::FWPS_INCOMING_METADATA_VALUES metadata;
    metadata.currentMetadataValues =
        kshim::FWPS_METADATA_FIELD_PROCESS_ID | kshim::FWPS_METADATA_FIELD_TRANSPORT_HEADER_SIZE;
    metadata.processId = flow.processId;
    metadata.transportHeaderSize = transportHeaderSize;
    return metadata;
}

} // namespace zoclient::wfp::test
