// The WFP driver, loaded afresh for each input over the simulated filtering engine, fed a sequence
// of control requests (codes from the protocol's list or any, any length and word size), the
// controller's answers, connects and packets of TCP and UDP flows from both ends, raw packets of
// any bytes and header sizes on those flows' endpoints, time, failing allocations and failing
// injections. Whatever the sequence, the unload leaves nothing under the
// driver's tag and no packet behind.
#include "DriverFuzzSteps.h"
#include "FuzzSupport.h"

#include "driver/common/ExceptionRange.h"
#include "driver/common/IPRangeRule.h"
#include "driver/kshim/base/CurrentProcess.h"
#include "driver/kshim/base/DebugLog.h"
#include "driver/kshim/pool/KPool.h"
#include "driver/kshim/pool/PoolTag.h"
#include "fixtures/driver/control/SimController.h"
#include "fixtures/driver/wfp/FlowSimulator.h"
#include "fixtures/driver/wfp/LoadedWfpDriver.h"

#include <functional>
#include <iterator>
#include <memory>
#include <vector>

namespace {

using namespace zoclient::fixture;

FlowEnds pickFlow(FuzzedDataProvider& input) {
    static const uint32_t remotes[] = {ipv4(10, 20, 0, 1), ipv4(127, 0, 0, 1), ipv4(192, 168, 7, 20)};
    static const uint16_t ports[] = {53, 80, 443};
    FlowEnds ends;
    ends.protocol = input.ConsumeBool() ? 6 : 17;
    ends.application = {input.ConsumeBool() ? ipv4(10, 0, 0, 5) : ipv4(127, 0, 0, 1),
                        input.ConsumeIntegralInRange<uint16_t>(40000, 40003)};
    ends.remote = {input.PickValueInArray(remotes), input.PickValueInArray(ports)};
    ends.listener = {ipv4(127, 0, 0, 1), 11238};
    ends.applicationIss = input.ConsumeIntegral<uint32_t>();
    ends.listenerIss = input.ConsumeIntegral<uint32_t>();
    return ends;
}

// The oldest held request answered with any decision, a redirect to the listener or none, any
// request id now and then, and up to three rules.
void answer(FuzzedDataProvider& input, SimController& controller) {
    const std::optional<PolicyInfo> held = controller.nextRequest();
    if (!held)
        return;
    PolicyInfo reply = *held;
    reply.decision = input.ConsumeIntegralInRange<uint32_t>(0, 3);
    const bool redirect = input.ConsumeBool();
    reply.remoteRewriteAddress = redirect ? ipv4(127, 0, 0, 1) : 0;
    reply.remoteRewritePort = redirect ? 11238 : 0;
    reply.localRewriteAddress = redirect ? ipv4(10, 200, 0, 2) : 0;
    reply.localRewritePort = redirect ? input.ConsumeIntegral<uint16_t>() : 0;
    if (input.ConsumeBool())
        reply.requestId = input.ConsumeIntegral<uint32_t>();
    controller.answer(reply, std::vector<IPRangeRule>(input.ConsumeIntegralInRange<size_t>(0, 3)));
}

void flowStep(FuzzedDataProvider& input, FlowSimulator& flow) {
    const std::vector<uint8_t> bytes =
        input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 48));
    switch (input.ConsumeIntegralInRange<int>(0, 4)) {
    case 0:
        flow.connect(bytes);
        break;
    case 1:
        flow.handshake(bytes);
        break;
    case 2:
        flow.applicationSends(bytes);
        break;
    case 3:
        flow.applicationRetransmits();
        break;
    default:
        flow.listenerSends(bytes);
        break;
    }
}

// Any bytes at any layer as a packet of the flow's application, its IP header size the one its
// first byte gives and its transport header size any.
void rawPacket(FuzzedDataProvider& input, SimEngine& engine, const FlowEnds& ends) {
    static const uint16_t layers[] = {
        kshim::FWPS_LAYER_ALE_AUTH_CONNECT_V4, kshim::FWPS_LAYER_ALE_AUTH_RECV_ACCEPT_V4,
        kshim::FWPS_LAYER_OUTBOUND_TRANSPORT_V4, kshim::FWPS_LAYER_INBOUND_TRANSPORT_V4};
    const uint16_t layer = input.PickValueInArray(layers);
    Ipv4Packet shape;
    shape.protocol = ends.protocol;
    shape.source = ends.application;
    shape.destination = ends.remote;
    kshim::FWPS_INCOMING_METADATA_VALUES metadata = incomingMetadata(shape, ends.processId);
    metadata.transportHeaderSize = input.ConsumeIntegralInRange<uint32_t>(0, 64);
    const std::vector<uint8_t> bytes =
        input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(1, 96));
    if (layer == kshim::FWPS_LAYER_ALE_AUTH_CONNECT_V4)
        engine.connect(incomingValues(shape, layer), metadata, bytes);
    else
        engine.classifyAt(layer, incomingValues(shape, layer), metadata, bytes);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kshim::ProcessScope system(4); // the system's process loads and unloads drivers
    kshim::DebugLog::clear();
    FuzzedDataProvider input(data, size);
    {
        LoadedWfpDriver loaded(input.ConsumeBool());
        FUZZ_CHECK(loaded.loaded());
        std::vector<std::unique_ptr<FlowSimulator>> flows;
        {
            SimController controller(4000);
            // Each step is one of these, chosen by the input.
            const std::function<void()> steps[] = {
                [&] { controlRequest(input, controller); },
                [&] {
                    controller.activate({{ipv4(10, 0, 0, 0), ipv4(10, 0, 0, 255)}}, input.ConsumeBool());
                },
                [&] { answer(input, controller); },
                [&] { loaded.advanceSeconds(input.ConsumeIntegralInRange<int>(0, 400)); },
                [&] {
                    kshim::KPool::instance().failAllocation(input.ConsumeIntegralInRange<uint64_t>(1, 20));
                },
                [&] { loaded.engine.failInjection(input.ConsumeIntegralInRange<int>(1, 4)); },
                [&] {
                    if (flows.size() < 4)
                        flows.push_back(std::make_unique<FlowSimulator>(loaded.engine, pickFlow(input)));
                },
                [&] {
                    if (!flows.empty())
                        flowStep(input, *flows[input.ConsumeIntegralInRange<size_t>(0, flows.size() - 1)]);
                },
                [&] {
                    if (!flows.empty())
                        rawPacket(input, loaded.engine,
                                  flows[input.ConsumeIntegralInRange<size_t>(0, flows.size() - 1)]->ends);
                },
            };
            for (int step = 0; step < 200 && input.remaining_bytes() > 0; ++step)
                steps[input.ConsumeIntegralInRange<size_t>(0, std::size(steps) - 1)]();
        }
        kshim::KPool::instance().failAllocation(0);
        FUZZ_CHECK(loaded.unload() == 0);
    }
    FUZZ_CHECK(kshim::KPool::instance().bytesUnder(kshim::poolTag("Nbl ")) == 0);
    return 0;
}
