// test-label: unit race
// Four applications' flows classified on their own threads while the controller answers on
// another and the timers' DPCs run on a third: every flow is redirected whole.
#include "driver/kshim/base/CurrentProcess.h"
#include "fixtures/driver/wfp/FlowSimulator.h"
#include "support/ControlledDriver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace zoclient::fixture;
using namespace zoclient::wfp::test;
using namespace kshim;

constexpr int flowCount = 4;

class WfpClassifyThreads : public ControlledDriver {
protected:
    // The controller's thread: answers every held request with a redirect until all are answered.
    void control() {
        int answered = 0;
        while (answered < flowCount && controller.waitForRequest(10000)) {
            while (std::optional<PolicyInfo> held = controller.nextRequest()) {
                EXPECT_EQ(controller.answer(redirectAnswer(*held)), 0u);
                ++answered;
            }
        }
        EXPECT_EQ(answered, flowCount);
    }

    void flowThread(int index) {
        ProcessScope process(1000 + index);
        const uint16_t port = static_cast<uint16_t>(40000 + index);
        FlowSimulator flow(loaded.engine, {6,
                                           {ipv4(10, 0, 0, 5), port},
                                           {ipv4(10, 20, 0, 1), 80},
                                           TEST_LISTENER,
                                           static_cast<uint64_t>(1000 + index),
                                           0xFFFFFF00u + index * 7,
                                           9000});
        flow.awaitAbsorbed = true;
        flow.connect();
        {
            std::unique_lock lock(mutex);
            // Bounded: a flow that is never answered fails the test rather than hanging it.
            ASSERT_TRUE(answered.wait_for(lock, std::chrono::seconds(30),
                                          [&] { return permitted.count(port) != 0; }));
        }
        flow.handshake();
        for (int round = 0; round < 20; ++round) {
            flow.applicationSends(std::vector<uint8_t>(100, static_cast<uint8_t>('a' + round)));
            flow.listenerSends(std::vector<uint8_t>(50, static_cast<uint8_t>('A' + round)));
        }
        std::lock_guard lock(mutex);
        EXPECT_TRUE(flow.faults.empty()) << index << ": " << ::testing::PrintToString(flow.faults);
        EXPECT_EQ(flow.listenerStream.size(), 19u + 2000u) << index;
        EXPECT_EQ(flow.applicationStream.size(), 1000u) << index;
    }

    std::mutex mutex;
    std::condition_variable answered;
    std::set<uint16_t> permitted;
};

TEST_F(WfpClassifyThreads, FourFlowsWhileTheControllerAnswersAndTimersRun) {
    loaded.engine.onReclassified = [this](const FWPS_INCOMING_VALUES& values, const FWPS_CLASSIFY_OUT& out) {
        if (out.actionType != FWP_ACTION_PERMIT)
            return;
        std::lock_guard lock(mutex);
        permitted.insert(values.localPort);
        answered.notify_all();
    };
    std::atomic<bool> done{false};
    std::thread controllerThread([this] { control(); });
    std::thread clock([&] {
        // Well inside the request lifetime, so the cleaner gives nothing up; the lock watchdog,
        // cleaner and aging DPCs run meanwhile.
        for (int step = 0; step < 200 && !done; ++step)
            loaded.clockScope.clock.advance(100000); // 10 ms
    });
    std::vector<std::thread> flows;
    for (int index = 0; index < flowCount; ++index)
        flows.emplace_back([this, index] { flowThread(index); });
    for (std::thread& flow : flows)
        flow.join();
    done = true;
    clock.join();
    controllerThread.join();
}

} // namespace
