/*
 * Holds the steps shared by the driver tests: activating the controller, answering a held request,
 * adding a mapping, walking a connection list and connecting a flow. Structures are written into
 * byte buffers of their fixed size and passed through the controller as control requests, whose
 * status must be 0.
 */
#include "ControlledDriver.h"

#include "driver/common/DriverIoctlProtocol.h"

#include <vector>

namespace zoclient::wfp::test {

AddressMapping udpMapping() {
    AddressMapping mapping;
    mapping.key = {fixture::ipv4(127, 0, 0, 1), 11250};
    mapping.originalPeer = {fixture::ipv4(10, 20, 0, 9), 53};
    mapping.application = {fixture::ipv4(10, 0, 0, 5), 5353};
    return mapping;
}

PolicyInfo redirectAnswer(const PolicyInfo& held) {
    // Starting from a copy keeps the fields that are not rewritten as the driver sent them; the
    // local port also stays the same.
    PolicyInfo answer = held;
    answer.decision = 1;
    answer.remoteRewriteAddress = TEST_LISTENER.address;
    answer.remoteRewritePort = TEST_LISTENER.port;
    answer.localRewriteAddress = fixture::ipv4(10, 200, 0, 2);
    answer.localRewritePort = held.localPort;
    return answer;
}

void ControlledDriver::SetUp() {
    ASSERT_EQ(controller.activate(), 0u);
}

void ControlledDriver::addMapping(const AddressMapping& mapping, uint32_t code) {
    std::vector<uint8_t> input(AddressMapping::SIZE);
    mapping.write(input.data());
    ASSERT_EQ(controller.control(code, input, 0), 0u);
}

ConnectionInfo ControlledDriver::walk(uint32_t selector, uint32_t key) {
    ConnectionInfo request;
    request.selector = selector;
    request.key = key;
    std::vector<uint8_t> input(ConnectionInfo::SIZE), output;
    request.write(input.data());
    EXPECT_EQ(controller.control(IOCTL_CMD_ENUM_CONNECTIONS, input, ConnectionInfo::SIZE, &output), 0u);
    // Output of another size gives a default ConnectionInfo, so a failed request is never read as
    // an entry.
    return output.size() == ConnectionInfo::SIZE ? ConnectionInfo::read(output.data()) : ConnectionInfo{};
}

std::optional<kshim::FWPS_CLASSIFY_OUT> ControlledDriver::connect(const FlowEnds& flow) {
    return loaded.engine.connect(valuesOf(flow, kshim::FWPS_LAYER_ALE_AUTH_CONNECT_V4), metadataOf(flow));
}

} // namespace zoclient::wfp::test
