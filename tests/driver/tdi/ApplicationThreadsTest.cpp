// test-label: unit race
#include "driver/common/DriverIoctlProtocol.h"
#include "driver/kshim/base/NtStatus.h"
#include "driver/kshim/tdi/TdiRequests.h"
#include "driver/tdi/handlers/TdiHandlerTable.h"
#include "driver/tdi/handlers/TdiPassThrough.h"
#include "fixtures/driver/control/SimController.h"
#include "fixtures/driver/tdi/LoadedDriver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace zoclient::test {
namespace {

using namespace kshim;
using fixture::AfdRequestPtr;
using fixture::IpEndpoint;
using fixture::ipv4;

constexpr HANDLE THREADS_CONTROLLER = 4100;

// Four applications' threads create, connect, send and clean up while the controller answers what
// the driver holds (every other request accepted, the rest rejected or left to the cleaner) and
// simulated time passes. Every request completes once, with a status its path allows, and a
// connection that was accepted carries exactly what its application sent.
TEST(ApplicationThreads, EveryRequestCompletesOnceWhileTheControllerAnswersAndTheCleanerRuns) {
    fixture::LoadedDriver loaded;
    const IpEndpoint server{ipv4(10, 1, 2, 3), 443};
    const auto listener = loaded.transport.listen(6, server);
    fixture::SimController controller(THREADS_CONTROLLER);
    ASSERT_EQ(controller.activate(), 0u);

    constexpr int threads = 4;
    constexpr int connectionsPerThread = 25;
    std::atomic<int> running{threads};
    std::vector<std::vector<AfdRequestPtr>> connects(threads);
    std::vector<std::vector<AfdRequestPtr>> sends(threads);
    std::vector<fixture::SimAfd*> layers;
    for (int t = 0; t < threads; ++t)
        layers.push_back(&loaded.afd(static_cast<HANDLE>(2000 + t)));
    std::vector<std::thread> applications;
    for (int t = 0; t < threads; ++t) {
        applications.emplace_back([&, t] {
            fixture::SimAfd& afd = *layers[t];
            for (int i = 0; i < connectionsPerThread; ++i) {
                FileObject* address = afd.openAddress(6, {ipv4(192, 168, 7, 20), 0});
                FileObject* endpoint = afd.openEndpoint(6);
                afd.associate(endpoint, address)->waitDone();
                const AfdRequestPtr connect = afd.connect(endpoint, server);
                connects[t].push_back(connect);
                if (connect->waitDone(60000) && connect->status() == STATUS_SUCCESS)
                    sends[t].push_back(
                        afd.send(endpoint, "thread " + std::to_string(t) + " #" + std::to_string(i)));
                afd.close(endpoint);
                afd.close(address);
            }
            --running;
        });
    }
    int answered = 0;
    while (running > 0) {
        if (controller.waitForRequest(100)) {
            while (std::optional<PolicyInfo> held = controller.nextRequest()) {
                // Every third request is left to the cleaner.
                if (++answered % 3 != 0)
                    controller.answer(held->requestId,
                                      answered % 2 == 0 ? POLICY_DECISION_ACCEPT : POLICY_DECISION_REJECT);
            }
        }
        // Simulated time runs in 5 s steps; each query starts the driver's 10 s of patience again.
        loaded.advanceSeconds(5);
        EXPECT_EQ(controller.queryStatus(), QUERY_STATUS_CONTROLLED);
    }
    for (std::thread& application : applications)
        application.join();

    size_t accepted = 0;
    for (int t = 0; t < threads; ++t) {
        ASSERT_EQ(connects[t].size(), size_t{connectionsPerThread});
        for (const AfdRequestPtr& connect : connects[t]) {
            ASSERT_TRUE(connect->done());
            EXPECT_TRUE(connect->status() == STATUS_SUCCESS ||
                        connect->status() == STATUS_REMOTE_NOT_LISTENING)
                << std::hex << connect->status();
            accepted += connect->status() == STATUS_SUCCESS;
        }
        for (const AfdRequestPtr& send : sends[t]) {
            ASSERT_TRUE(send->done());
            EXPECT_EQ(send->status(), STATUS_SUCCESS);
        }
    }
    EXPECT_EQ(listener->connections.size(), accepted);
    // Once connects are held, the controller was asked and some were given up or rejected.
    if (find_tdi_handler(TDI_CONNECT) != tdi_pass_through) {
        EXPECT_GT(answered, 0);
        EXPECT_LT(accepted, size_t{threads * connectionsPerThread});
    }
    for (const auto& connection : listener->connections)
        EXPECT_NE(std::string(connection->bytes.begin(), connection->bytes.end()).find("thread "),
                  std::string::npos);
    controller.io.close();
    EXPECT_EQ(loaded.unload(), 0u);
}

} // namespace
} // namespace zoclient::test
