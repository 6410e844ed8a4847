// test-label: unit
// Packets the driver injected come back through the engine's layers: it lets its own through
// untouched, so that a rewritten clone is never held or absorbed again, while another driver's
// injections are judged like any packet.
#include "driver/wfp/core/WfpGlobals.h"
#include "fixtures/driver/wfp/FlowSimulator.h"
#include "support/ControlledDriver.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <vector>

namespace {

using namespace zoclient::fixture;
using namespace zoclient::wfp::test;
using namespace kshim;

// Classifies packets as if the driver itself or some other driver had injected them; the two
// differ only in the injection handle passed along. New flows are tried at the connect and accept
// layers, where a foreign packet is held and asked about. Packets of an already redirected flow
// are tried at the outbound transport layer, where a foreign one is absorbed and replaced by one
// injected packet. The engine keeps injected packets until they are taken, so each count relies on
// the queue having been emptied before.
Ipv4Packet datagram(IpEndpoint from, IpEndpoint to) {
    Ipv4Packet packet;
    packet.protocol = 17;
    packet.source = from;
    packet.destination = to;
    packet.payload = {'q', 'u', 'e', 'r', 'y'};
    return packet;
}

enum class Injector { Us, Another };

// The application's socket and the peer it addresses.
const IpEndpoint sender{ipv4(10, 0, 0, 5), 5353};
const IpEndpoint peer{ipv4(10, 20, 0, 9), 53};

struct NewFlowCase {
    // Ends up in the test's name, so googletest accepts only letters, digits and underscores, and
    // no name twice.
    const char* name;
    uint16_t layerId;
    Injector injector;
    FWP_ACTION_TYPE action;
    // Stands for two results that go together: the packet is absorbed, and the controller finds a
    // request for it.
    bool asked;
};

// googletest finds this by argument type; without it a failing case would be printed as raw bytes.
void PrintTo(const NewFlowCase& c, std::ostream* out) {
    *out << c.name;
}

class WfpInjectedPackets : public ControlledDriver {
protected:
    HANDLE handleOf(Injector injector) const {
        const HANDLE ours = loaded.globals()->injection_handle;
        // The other handle only has to differ from the driver's own; it is a made-up value that
        // the engine never handed out.
        return injector == Injector::Us ? ours : ours + 0x100;
    }

    std::optional<FWPS_CLASSIFY_OUT> classify(uint16_t layerId, const Ipv4Packet& packet, Injector injector) {
        return loaded.engine.classifyAt(layerId, incomingValues(packet, layerId),
                                        incomingMetadata(packet, 77), packet.bytes(), handleOf(injector));
    }
};

class WfpInjectedNewFlow : public WfpInjectedPackets, public ::testing::WithParamInterface<NewFlowCase> {};

TEST_P(WfpInjectedNewFlow, IsHeldOnlyWhenAnotherDriverInjectedIt) {
    const auto out = classify(GetParam().layerId, datagram(sender, peer), GetParam().injector);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->actionType, GetParam().action);
    // The comparison with 0 turns the masked flag into a bool; the bare mask would be compared
    // with 1.
    EXPECT_EQ((out->flags & FWPS_CLASSIFY_OUT_FLAG_ABSORB) != 0, GetParam().asked);
    EXPECT_EQ(controller.nextRequest().has_value(), GetParam().asked);
}

INSTANTIATE_TEST_SUITE_P(Layers, WfpInjectedNewFlow,
                         ::testing::Values(NewFlowCase{"ConnectOurs", FWPS_LAYER_ALE_AUTH_CONNECT_V4,
                                                       Injector::Us, FWP_ACTION_PERMIT, false},
                                           NewFlowCase{"ConnectAnothers", FWPS_LAYER_ALE_AUTH_CONNECT_V4,
                                                       Injector::Another, FWP_ACTION_BLOCK, true},
                                           NewFlowCase{"AcceptOurs", FWPS_LAYER_ALE_AUTH_RECV_ACCEPT_V4,
                                                       Injector::Us, FWP_ACTION_PERMIT, false},
                                           NewFlowCase{"AcceptAnothers", FWPS_LAYER_ALE_AUTH_RECV_ACCEPT_V4,
                                                       Injector::Another, FWP_ACTION_BLOCK, true}),
                         [](const ::testing::TestParamInfo<NewFlowCase>& info) { return info.param.name; });

// A redirected flow: the application's datagrams and the listener's replies are absorbed and
// injected rewritten, unless they are the driver's own injections.
TEST_F(WfpInjectedPackets, ARedirectedFlowsPacketsAreAbsorbedUnlessTheDriverInjectedThem) {
    FlowSimulator flow(loaded.engine, {17, sender, peer, TEST_LISTENER, 77});
    ASSERT_TRUE(flow.connect({'f', 'i', 'r', 's', 't'}));
    const std::optional<PolicyInfo> held = controller.nextRequest();
    ASSERT_TRUE(held);
    ASSERT_EQ(controller.answer(redirectAnswer(*held)), 0u);
    // The redirected first datagram has either reached the simulated listener or still waits in
    // the engine, and the sum is 1 both ways. Taking it also empties the queue for the counts
    // below.
    ASSERT_EQ(flow.listenerDatagrams.size() + loaded.engine.takeInjected().size(), 1u);
    const Ipv4Packet fromApplication = datagram(sender, peer);
    // The listener replies to the peer it sees, which is its own address with the application's
    // port 5353.
    const Ipv4Packet fromListener = datagram(TEST_LISTENER, {TEST_LISTENER.address, sender.port});
    struct Case {
        const char* what;
        uint16_t layerId;
        // A reference, so the two packets above have to outlive the loop.
        const Ipv4Packet& packet;
    };
    // The listener's reply is a packet being sent too, so both cases use the outbound layer.
    for (const Case& c : {Case{"the application's", FWPS_LAYER_OUTBOUND_TRANSPORT_V4, fromApplication},
                          Case{"the listener's", FWPS_LAYER_OUTBOUND_TRANSPORT_V4, fromListener}}) {
        SCOPED_TRACE(c.what);
        const auto own = classify(c.layerId, c.packet, Injector::Us);
        ASSERT_TRUE(own);
        EXPECT_EQ(own->actionType, FWP_ACTION_PERMIT);
        EXPECT_FALSE(own->flags & FWPS_CLASSIFY_OUT_FLAG_ABSORB);
        // Checked before the next classify, so that the single packet counted there can only come
        // from the foreign one.
        EXPECT_TRUE(loaded.engine.takeInjected().empty());
        const auto other = classify(c.layerId, c.packet, Injector::Another);
        ASSERT_TRUE(other);
        // Block and absorb together drop the original; the one injected packet takes its place.
        EXPECT_EQ(other->actionType, FWP_ACTION_BLOCK);
        EXPECT_TRUE(other->flags & FWPS_CLASSIFY_OUT_FLAG_ABSORB);
        EXPECT_EQ(loaded.engine.takeInjected().size(), 1u);
    }
}

} // namespace
