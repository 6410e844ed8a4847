#include "platform/system/DescriptorLimit.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>

namespace {

// Runs with a soft limit a few descriptors above those open, and restores the old one.
class DescriptorRoom : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0); }
    void TearDown() override {
        for (const int fd : held)
            close(fd);
        setrlimit(RLIMIT_NOFILE, &saved);
    }

    // Fills every free number below the highest open descriptor and sets the soft limit `free`
    // numbers above it.
    void leaveFree(unsigned free) {
        int highest = 0;
        for (int fd = 0; fd < 4096; ++fd)
            if (fcntl(fd, F_GETFD) >= 0)
                highest = fd;
        for (int fd = eventfd(0, EFD_CLOEXEC); fd >= 0; fd = eventfd(0, EFD_CLOEXEC)) {
            if (fd > highest) {
                close(fd);
                break;
            }
            held.push_back(fd);
        }
        rlimit limit = saved;
        limit.rlim_cur = static_cast<rlim_t>(highest) + 1 + free;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    }

    rlimit saved{};
    std::vector<int> held;
};

TEST_F(DescriptorRoom, CountsTheFreeNumbersAtTheTopAndInHolesBelow) {
    for (int index = 0; index < 2; ++index)
        held.push_back(eventfd(0, EFD_CLOEXEC));
    leaveFree(5);
    EXPECT_TRUE(platform::descriptorRoomLeft(5));
    EXPECT_FALSE(platform::descriptorRoomLeft(6));
    EXPECT_TRUE(platform::descriptorRoomLeft(1));

    // A number closed below the others is room as well.
    ASSERT_GT(held.size(), 1u);
    close(held[1]);
    held.erase(held.begin() + 1);
    EXPECT_TRUE(platform::descriptorRoomLeft(6));
    EXPECT_FALSE(platform::descriptorRoomLeft(7));

    // At the limit nothing is left: no room, and the answer takes nothing to find it.
    leaveFree(0);
    EXPECT_FALSE(platform::descriptorRoomLeft(1));
    EXPECT_TRUE(platform::descriptorRoomLeft(0));
}

// Another thread of the process opens and closes a descriptor while the room is counted, for
// more than is free, with a free number below the others: it must never find the process out of
// them.
TEST_F(DescriptorRoom, CountingTakesNothingFromAnotherThread) {
    constexpr unsigned RESERVE = 40;
    held.push_back(eventfd(0, EFD_CLOEXEC));
    leaveFree(RESERVE / 2);
    ASSERT_GE(held.front(), 0);
    close(held.front());
    held.erase(held.begin());
    std::atomic<bool> counting{true};
    std::thread counter([&] {
        for (int round = 0; round < 3000; ++round)
            platform::descriptorRoomLeft(RESERVE);
        counting = false;
    });
    int refused = 0;
    int opened = 0;
    while (counting) {
        const int fd = eventfd(0, EFD_CLOEXEC);
        if (fd < 0)
            refused += errno == EMFILE ? 1 : 0;
        else
            close(fd);
        ++opened;
    }
    counter.join();
    EXPECT_EQ(refused, 0) << "of " << opened << " descriptors opened beside the count";
}

// A hard limit above the bound (a service manager's) leaves the soft one at the bound, whatever it
// was; one below the bound is taken whole.
TEST_F(DescriptorRoom, RaisingStopsAtTheBound) {
    ASSERT_GT(saved.rlim_max, 300u);
    rlimit high = saved;
    high.rlim_cur = saved.rlim_max;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &high), 0);
    EXPECT_EQ(platform::raiseDescriptorLimit(256), 256u);
    EXPECT_EQ(platform::descriptorLimit(), 256u);
    EXPECT_EQ(platform::raiseDescriptorLimit(UINT64_MAX - 1), static_cast<uint64_t>(saved.rlim_max));
    EXPECT_EQ(platform::descriptorLimit(), static_cast<uint64_t>(saved.rlim_max));
}

TEST_F(DescriptorRoom, CountsTheOpenDescriptors) {
    const size_t before = platform::openDescriptors();
    EXPECT_GE(before, 3u);
    for (int index = 0; index < 5; ++index)
        held.push_back(eventfd(0, EFD_CLOEXEC));
    EXPECT_EQ(platform::openDescriptors(), before + 5);
}

} // namespace
