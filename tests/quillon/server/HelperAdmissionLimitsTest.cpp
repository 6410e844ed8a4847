// test-label: unit
#include "fixtures/fakes/FakeClock.h"
#include "quillon/util/ConnectionQuota.h"
#include "quillon/util/LogRateLimit.h"

#include <gtest/gtest.h>

namespace {

TEST(LogRateLimit, LetsTheLimitThroughPerWindowAndCountsWhatItHeldBack) {
    FakeClock clock;
    LogRateLimit limit(3, 60000);
    // Starts at a value that neither later check expects, so a count that was never written cannot
    // pass.
    unsigned dropped = 99;
    std::string seen;
    for (int line = 0; line < 5; ++line)
        seen += limit.allow(&dropped) ? "y" : "n";
    EXPECT_EQ(seen, "yyynn");
    // The clock has stood still since the first call, so at 59999 ms the window is still open and
    // this sixth line is held back too. One more millisecond completes the 60000.
    clock.advanceMilliseconds(59999);
    EXPECT_FALSE(limit.allow(&dropped));
    clock.advanceMilliseconds(1);
    ASSERT_TRUE(limit.allow(&dropped));
    // Two held back in the loop and one at 59999 ms make 3; reporting clears the count, so the
    // next line let through reports 0.
    EXPECT_EQ(dropped, 3u);
    ASSERT_TRUE(limit.allow(&dropped));
    EXPECT_EQ(dropped, 0u);
}

TEST(ConnectionQuota, CountsPerUidAndInAll) {
    ConnectionQuota quota;
    struct Step {
        uint32_t uid;
        bool admitted;
    };
    // Two per uid, three in all.
    const Step steps[] = {{1, true}, {1, true}, {1, false}, {2, true}, {3, false}, {2, false}};
    // After the fourth step uid 1 holds two and uid 2 one, so uid 3 and then uid 2 fail on the
    // total alone.
    for (const Step& step : steps)
        EXPECT_EQ(quota.admit(step.uid, 2, 3), step.admitted) << step.uid;
    EXPECT_EQ(quota.count(1), 2u);
    // Frees one place, which uid 3 takes; uid 1 is then below its own two but meets the full total
    // again.
    quota.release(1);
    EXPECT_TRUE(quota.admit(3, 2, 3));
    EXPECT_FALSE(quota.admit(1, 2, 3));
    quota.release(7); // never admitted: nothing changes
    EXPECT_FALSE(quota.admit(ConnectionQuota::kUnknownUid, 2, 3));
    // Three are still held here, so a total of 0 means no limit in all.
    EXPECT_TRUE(quota.admit(ConnectionQuota::kUnknownUid, 2, 0));
}

} // namespace
