/*
 * Plays the tunnel process against a loaded driver and opens sockets for the application being
 * filtered. Construction activates the driver or merely opens the control device; tests then fetch
 * held requests and answer them through the same controller. Time moves only when a test advances
 * it, for instance through keepAlive().
 */
#include "TunnelController.h"

#include "driver/kshim/base/NtStatus.h"

#include <gtest/gtest.h>

#include <poll.h>

namespace zoclient::test {

TunnelController::TunnelController(const std::vector<ExceptionRange>& ranges, bool activate) {
    EXPECT_TRUE(loaded.loaded());
    EXPECT_EQ(activate ? controller.activate(ranges) : controller.open(), 0u);
}

std::optional<PolicyInfo> TunnelController::nextHeld() {
    std::optional<PolicyInfo> held = controller.nextRequest();
    // A record marked as not controlled carries no held request, so it counts as none.
    if (held && held->notControlled != 0)
        return std::nullopt;
    return held;
}

uint32_t TunnelController::accept(const PolicyInfo& held, std::optional<fixture::IpEndpoint> to,
                                  std::optional<fixture::IpEndpoint> localShown) {
    // Starting from a copy keeps the request id and leaves each rewrite that was not given as it
    // was fetched.
    PolicyInfo decided = held;
    decided.decision = POLICY_DECISION_ACCEPT;
    if (to) {
        decided.remoteRewriteAddress = to->address;
        decided.remoteRewritePort = to->port;
    }
    if (localShown) {
        decided.localRewriteAddress = localShown->address;
        decided.localRewritePort = localShown->port;
    }
    return controller.answer(decided);
}

uint32_t TunnelController::reject(const PolicyInfo& held) {
    return controller.answer(held.requestId, POLICY_DECISION_REJECT);
}

bool TunnelController::signalled() {
    // A zero timeout makes this a pure check, and polling does not consume the event.
    pollfd entry{controller.eventFd, POLLIN, 0};
    return ::poll(&entry, 1, 0) == 1;
}

void TunnelController::keepAlive(int seconds, const std::function<bool()>& done) {
    // The condition is tested before each step, so one already met lets no time pass.
    for (int second = 0; second < seconds && !done(); ++second) {
        loaded.advanceSeconds(1);
        controller.queryStatus();
    }
}

uint64_t TunnelController::unload() {
    // A test may have closed the device itself.
    if (controller.io.isOpen())
        controller.io.close();
    return loaded.unload();
}

AssociatedEndpoint TunnelController::tcpSocket(fixture::IpEndpoint local) {
    fixture::SimAfd& afd = application();
    AssociatedEndpoint socket{afd.openAddress(6, local), afd.openEndpoint(6)};
    // EXPECT is used because GoogleTest's ASSERT macros cannot stand in a function that returns a
    // value.
    EXPECT_NE(socket.address, nullptr);
    EXPECT_NE(socket.endpoint, nullptr);
    const fixture::AfdRequestPtr associated = afd.associate(socket.endpoint, socket.address);
    EXPECT_TRUE(associated->done());
    EXPECT_EQ(associated->status(), STATUS_SUCCESS);
    return socket;
}

kshim::FileObject* TunnelController::udpAddress(fixture::IpEndpoint local) {
    kshim::FileObject* address = application().openAddress(17, local);
    EXPECT_NE(address, nullptr);
    return address;
}

} // namespace zoclient::test
