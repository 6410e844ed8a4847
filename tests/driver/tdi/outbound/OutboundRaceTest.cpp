// test-label: unit race
#include "../support/TunnelController.h"
#include "driver/common/RedirectHeader.h"
#include "driver/kshim/base/NtStatus.h"
#include "fixtures/driver/IpEndpoint.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace zoclient::test {
namespace {

// Four applications create, connect, send and clean up while the controller answers (redirecting
// every other connection) and the cleaner and the inactivity timer run on the advancing clock:
// every connect completes once, and no byte reaches the tunnel's listener without its header.
TEST(OutboundRace, ApplicationsControllerAndCleanerTogetherLoseAndDoubleNothing) {
    TunnelController tunnel;
    const IpEndpoint listenerAt{ipv4(127, 0, 0, 1), 11238};
    const auto listener = tunnel.loaded.transport.listen(6, listenerAt);
    constexpr int applications = 4;
    constexpr int connectsEach = 40;
    std::vector<fixture::SimAfd*> afds;
    // The simulated applications are looked up here, before a thread starts, one for each handle
    // from 3000 to 3003.
    for (int a = 0; a < applications; ++a)
        afds.push_back(&tunnel.loaded.afd(static_cast<kshim::HANDLE>(3000 + a)));

    std::atomic<bool> stop{false};
    std::atomic<int> answered{0};
    std::thread controller([&] {
        // The inner loop empties what is held before waiting again, and stop is looked at only
        // between two such rounds.
        while (!stop) {
            while (std::optional<PolicyInfo> held = tunnel.nextHeld()) {
                if (held->requestId % 2 == 0)
                    tunnel.accept(*held, listenerAt);
                else
                    tunnel.accept(*held);
                ++answered;
            }
            tunnel.controller.waitForRequest(20);
        }
    });
    std::thread clock([&] {
        // At most 120 steps of half a second, so 60 seconds of the driver's time, fewer if the
        // workers finish first.
        for (int step = 0; step < 120 && !stop; ++step)
            tunnel.loaded.advanceSeconds(0.5);
    });
    std::atomic<int> completed{0};
    std::atomic<int> wrongStatus{0};
    std::vector<std::thread> workers;
    for (fixture::SimAfd* afd : afds) {
        // afd is copied because the loop variable changes with each round; the captured references
        // outlive the threads, which are joined below.
        workers.emplace_back([&, afd] {
            for (int i = 0; i < connectsEach; ++i) {
                kshim::FileObject* address = afd->openAddress(6, {ipv4(192, 168, 1, 5), 0});
                kshim::FileObject* endpoint = afd->openEndpoint(6);
                afd->associate(endpoint, address);
                const AfdRequestPtr connect = afd->connect(endpoint, {ipv4(10, 1, 2, 3), 443});
                // A connect that never finishes is not counted, so it shows as a total below 4 *
                // 40 = 160.
                if (connect->waitDone()) {
                    ++completed;
                    if (connect->status() == kshim::STATUS_SUCCESS)
                        afd->send(endpoint, "x")->waitDone();
                    else if (connect->status() != static_cast<kshim::NTSTATUS>(0xC00000BC))
                        ++wrongStatus;
                }
                afd->close(endpoint);
                afd->close(address);
            }
        });
    }
    // The workers go first: their connects need the controller's answers, so stopping it earlier
    // could leave them waiting.
    for (std::thread& worker : workers)
        worker.join();
    stop = true;
    clock.join();
    controller.join();
    EXPECT_EQ(completed, applications * connectsEach);
    EXPECT_EQ(wrongStatus, 0);
    // With the threads joined, the list can be read without a lock. A redirected connection holds
    // the 19 header bytes, or 20 when the application's single "x" followed.
    for (const auto& connection : listener->connections) {
        ASSERT_GE(connection->bytes.size(), RedirectHeader::SIZE);
        EXPECT_EQ(connection->bytes[0], RedirectHeader::TYPE);
        EXPECT_LE(connection->bytes.size(), RedirectHeader::SIZE + 1);
    }
    EXPECT_EQ(tunnel.unload(), 0u);
}

} // namespace
} // namespace zoclient::test
