#pragma once

// The WFP driver loaded over the simulated engine with an activated controller, and the few
// steps the tests take through them.

#include "FlowValues.h"
#include "driver/common/AddressMapping.h"
#include "driver/common/ConnectionInfo.h"
#include "fixtures/driver/control/SimController.h"
#include "fixtures/driver/wfp/LoadedWfpDriver.h"

#include <gtest/gtest.h>

#include <optional>

namespace zoclient::wfp::test {

// The tunnel's loopback listener the tests' controller redirects to.
constexpr fixture::IpEndpoint TEST_LISTENER{fixture::ipv4(127, 0, 0, 1), 11238};

// The answer a controller gives a held request it redirects to the test listener, as the
// program's controller does: accept, remote rewrite to the listener, local rewrite complete.
PolicyInfo redirectAnswer(const PolicyInfo& held);

// The incoming-UDP mapping the tests add: the tunnel's socket 127.0.0.1:11250 stands for the
// peer 10.20.0.9:53 of the application's 10.0.0.5:5353.
AddressMapping udpMapping();

class ControlledDriver : public ::testing::Test {
protected:
    void SetUp() override;

    void addMapping(const AddressMapping& mapping, uint32_t code);
    // One step of a walk of a connection list.
    ConnectionInfo walk(uint32_t selector, uint32_t key = 0);
    // An application's connect at the connect layer.
    std::optional<kshim::FWPS_CLASSIFY_OUT> connect(const FlowEnds& flow);

    fixture::LoadedWfpDriver loaded;
    fixture::SimController controller;
};

} // namespace zoclient::wfp::test
