// test-label: unit
// What `zoclientd --limit NAME=VALUE` takes: a number from 1 to its ceiling, in digits; anything
// else is refused and leaves the limit as it was.
#include "driver/zoclientd/DaemonLimits.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using zoclientd::DaemonLimits;

struct LimitCase {
    const char* assignment;
    bool accepted;
};

TEST(DaemonLimits, TakesOnlyPlainNumbersUpToTheirCeiling) {
    // Several cases sit on either side of a ceiling: 1048576 flows is accepted and 1048577
    // refused, and so are 86400000 ms, which is 24 hours, and 86400001. 18446744073709551616 is
    // 2^64 and 9223372036854775808 is 2^63, each one past what an unsigned or a signed 64-bit
    // integer holds, so a parse that wrapped would not see them as too large.
    const LimitCase cases[] = {
        {"flows=1", true},
        {"flows=1048576", true},
        {"flows=1048577", false},
        {"flows=-1", false},
        {"flows=+5", false},
        {"flows= 5", false},
        {"flows=5 ", false},
        {"flows=0", false},
        {"flows=", false},
        {"flows=5x", false},
        {"flows=18446744073709551615", false},
        {"flows=18446744073709551616", false},
        {"flows=99999999999999999999999", false},
        {"controller-idle-ms=-5000", false},
        {"controller-idle-ms=86400000", true},
        {"controller-idle-ms=86400001", false},
        {"connect-timeout-ms=9223372036854775808", false},
        {"connect-timeout-ms=300", true},
        {"waiting-per-owner=-1", false},
        {"connects-per-owner=2", true},
        {"connections-per-owner=0x10", false},
        {"no-such-limit=5", false},
    };
    for (const LimitCase& c : cases) {
        // Both objects are made anew in each round, so a value accepted in an earlier case cannot
        // hide a change made by a refused one.
        DaemonLimits limits;
        const DaemonLimits before;
        EXPECT_EQ(limits.set(c.assignment), c.accepted) << c.assignment;
        if (!c.accepted) {
            EXPECT_EQ(limits.flows, before.flows) << c.assignment;
            EXPECT_EQ(limits.waitingPerOwner, before.waitingPerOwner) << c.assignment;
            EXPECT_EQ(limits.controllerIdle, before.controllerIdle) << c.assignment;
            EXPECT_EQ(limits.connectTimeout, before.connectTimeout) << c.assignment;
        }
    }
}

TEST(DaemonLimits, SetsTheNamedLimit) {
    DaemonLimits limits;
    // All five are set before the first check and each gets a different number, so an assignment
    // that lands in another limit's field, or resets one set earlier, shows as a wrong value
    // below.
    ASSERT_TRUE(limits.set("flows=7"));
    ASSERT_TRUE(limits.set("datagrams-per-owner=3"));
    ASSERT_TRUE(limits.set("controller-idle-ms=2500"));
    ASSERT_TRUE(limits.set("connect-timeout-ms=86400000"));
    ASSERT_TRUE(limits.set("waiting-timeout-ms=250"));
    EXPECT_EQ(limits.waitingTimeout, std::chrono::milliseconds(250));
    EXPECT_EQ(limits.flows, 7u);
    EXPECT_EQ(limits.datagramsPerOwner, 3u);
    EXPECT_EQ(limits.controllerIdle, std::chrono::milliseconds(2500));
    EXPECT_EQ(limits.connectTimeout, std::chrono::milliseconds(86400000));
}

} // namespace
