// test-label: unit
// A connection the controller mapped rather than held: the tunnel's listener opens it for the
// original peer, and the application sees only that peer, with both byte streams whole.
#include "driver/common/DriverIoctlProtocol.h"
#include "fixtures/driver/wfp/FlowSimulator.h"
#include "support/ControlledDriver.h"
#include "support/SequenceStarts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace zoclient::fixture;
using namespace zoclient::wfp::test;

// Adds an address mapping through the control interface, then lets the listener open a TCP
// connection and checks the data in both directions. No request is held or answered, so the
// mapping has to be in place before the listener connects. The simulated flow takes its ends from
// the mapping, which keeps the two in agreement.
std::vector<uint8_t> textBytes(const std::string& text) {
    return {text.begin(), text.end()};
}

IpEndpoint endpointOf(const EndpointAddress& entry) {
    // Braces reject a narrowing conversion, hence the cast; ports up to 65535 keep their value.
    return {entry.address, static_cast<uint16_t>(entry.port)};
}

class WfpMappedExchange : public ControlledDriver, public ::testing::WithParamInterface<SequenceStarts> {};

TEST_P(WfpMappedExchange, AnInboundConnectionThroughALocalToOriginalMappingKeepsBothStreamsWhole) {
    AddressMapping mapping;
    mapping.key = {TEST_LISTENER.address, TEST_LISTENER.port};
    mapping.originalPeer = {ipv4(10, 20, 0, 9), 4444};
    mapping.application = {ipv4(10, 0, 0, 5), 8080};
    addMapping(mapping, IOCTL_CMD_ADD_LOCAL_TO_ORG_ADDRESS);
    // Both namespaces opened above have a FlowEnds, so the name must be qualified.
    zoclient::fixture::FlowEnds ends;
    ends.application = endpointOf(mapping.application);
    ends.remote = endpointOf(mapping.originalPeer);
    ends.listener = TEST_LISTENER;
    ends.applicationIss = GetParam().applicationIss;
    ends.listenerIss = GetParam().listenerIss;
    FlowSimulator flow(loaded.engine, ends);
    // Set before the connect, because here the listener is the side that opens and needs a
    // destination: its own address with port 8080.
    flow.listenerPeer = {TEST_LISTENER.address, ends.application.port};
    flow.listenerConnects();
    flow.listenerSends(textBytes("request"));
    flow.applicationSends(textBytes("response"));
    flow.listenerSends(textBytes(" more"));
    EXPECT_TRUE(flow.faults.empty()) << ::testing::PrintToString(flow.faults);
    EXPECT_EQ(std::string(flow.applicationStream.begin(), flow.applicationStream.end()), "request more");
    // An inbound connection carries no redirect header.
    EXPECT_EQ(std::string(flow.listenerStream.begin(), flow.listenerStream.end()), "response");
    EXPECT_EQ(flow.applicationPeer, ends.remote);
    EXPECT_EQ(flow.listenerPeer, (IpEndpoint{TEST_LISTENER.address, ends.application.port}));
    EXPECT_EQ(flow.passedUnchanged, 0);
}

INSTANTIATE_TEST_SUITE_P(Numbers, WfpMappedExchange, sequenceStarts(), nameOfStarts);

} // namespace
