// test-label: unit
#include "../support/TunnelController.h"
#include "driver/common/RedirectHeader.h"
#include "driver/kshim/base/NtStatus.h"
#include "driver/kshim/pool/KPool.h"
#include "driver/kshim/pool/PoolTag.h"
#include "driver/tdi/core/DriverConstants.h"
#include "fixtures/driver/IpEndpoint.h"

#include <gtest/gtest.h>

#include <functional>

namespace zoclient::test {
namespace {

using namespace kshim;
const IpEndpoint POOL_LISTENER{ipv4(127, 0, 0, 1), 11238};

struct PoolRun {
    bool failed = false;              // the chosen allocation happened
    NTSTATUS status = STATUS_PENDING; // what the application saw
    bool heldByDriver = false;
    bool reachedTransport = false;
};

// Ends the failing part of a run, before the scenario unloads the driver.
using StopFailing = std::function<void()>;

// Runs the scenario once per allocation it makes, failing that one: every run ends with the
// application answered and nothing left in the pool.
std::vector<PoolRun>
failEachAllocation(const std::function<PoolRun(TunnelController&, const StopFailing&)>& scenario) {
    std::vector<PoolRun> runs;
    for (uint64_t k = 1; k < 200; ++k) {
        SCOPED_TRACE(k);
        PoolRun run;
        {
            TunnelController tunnel;
            const uint64_t before = KPool::instance().allocationCount();
            bool failed = false;
            KPool::instance().failAllocation(k);
            run = scenario(tunnel, [&] {
                failed = KPool::instance().allocationCount() - before >= k;
                KPool::instance().failAllocation(0);
            });
            run.failed = failed;
            EXPECT_EQ(tunnel.unload(), 0u);
        }
        EXPECT_EQ(KPool::instance().bytesUnder(DRIVER_POOL_TAG), 0u);
        EXPECT_EQ(KPool::instance().blocksUnder(IRP_POOL_TAG), 0u);
        EXPECT_EQ(KPool::instance().blocksUnder(MDL_POOL_TAG), 0u);
        if (!run.failed)
            return runs;
        runs.push_back(run);
    }
    ADD_FAILURE() << "the scenario never ran without a failure";
    return runs;
}

// At least `unheld` runs refused with no pool before the request was held (nothing queued), and
// `afterAnswer` refused after the answer, before anything reached the tunnel's listener.
void expectRefusedRuns(const std::vector<PoolRun>& runs, int unheld, int afterAnswer) {
    int refusedUnheld = 0;
    int refusedAfterAnswer = 0;
    for (const PoolRun& run : runs) {
        if (run.status != STATUS_INSUFFICIENT_RESOURCES)
            continue;
        if (!run.heldByDriver)
            ++refusedUnheld;
        else if (!run.reachedTransport)
            ++refusedAfterAnswer;
    }
    EXPECT_GE(refusedUnheld, unheld);
    EXPECT_GE(refusedAfterAnswer, afterAnswer);
}

TEST(OutboundPool, EachFailedAllocationAlongARedirectedConnectFailsItCleanly) {
    const std::vector<PoolRun> runs =
        failEachAllocation([](TunnelController& tunnel, const StopFailing& stopFailing) {
            const auto listener = tunnel.loaded.transport.listen(6, POOL_LISTENER);
            fixture::SimAfd& afd = tunnel.application();
            FileObject* address = afd.openAddress(6, {ipv4(192, 168, 1, 5), 50000});
            FileObject* endpoint = afd.openEndpoint(6);
            PoolRun run;
            if (address == nullptr || endpoint == nullptr) {
                stopFailing();
                return run;
            }
            afd.associate(endpoint, address);
            const AfdRequestPtr connect = afd.connect(endpoint, {ipv4(10, 1, 2, 3), 443});
            if (std::optional<PolicyInfo> held = tunnel.nextHeld()) {
                run.heldByDriver = true;
                tunnel.accept(*held, POOL_LISTENER);
            }
            if (connect->done() && connect->status() == STATUS_SUCCESS)
                afd.send(endpoint, "payload");
            stopFailing();
            tunnel.unload();
            EXPECT_TRUE(connect->done());
            run.status = connect->status();
            run.reachedTransport = !listener->connections.empty();
            // Whatever reached the listener begins with the connection's header.
            for (const auto& connection : listener->connections)
                if (!connection->bytes.empty()) {
                    EXPECT_GE(connection->bytes.size(), RedirectHeader::SIZE);
                    EXPECT_EQ(connection->bytes[0], RedirectHeader::TYPE);
                }
            return run;
        });
    // The held-request object and its holder; the header's record, descriptor and request.
    expectRefusedRuns(runs, 2, 3);
}

TEST(OutboundPool, EachFailedAllocationAlongARedirectedDatagramFailsItCleanly) {
    const std::vector<PoolRun> runs =
        failEachAllocation([](TunnelController& tunnel, const StopFailing& stopFailing) {
            const auto listener = tunnel.loaded.transport.listen(17, POOL_LISTENER);
            FileObject* address = tunnel.application().openAddress(17, {ipv4(192, 168, 1, 5), 53000});
            PoolRun run;
            if (address == nullptr) {
                stopFailing();
                return run;
            }
            const AfdRequestPtr send =
                tunnel.application().sendDatagram(address, {ipv4(8, 8, 8, 8), 53}, {1, 2, 3});
            if (std::optional<PolicyInfo> held = tunnel.nextHeld()) {
                run.heldByDriver = true;
                tunnel.accept(*held, POOL_LISTENER);
            }
            stopFailing();
            tunnel.unload();
            EXPECT_TRUE(send->done());
            run.status = send->status();
            run.reachedTransport = !listener->datagrams.empty();
            for (const fixture::SentDatagram& datagram : listener->datagrams)
                EXPECT_EQ(datagram.bytes.size(), RedirectHeader::SIZE + 3);
            return run;
        });
    // The held-request object and its holder; the chained header's record and descriptor.
    expectRefusedRuns(runs, 2, 2);
}

} // namespace
} // namespace zoclient::test
