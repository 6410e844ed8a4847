#include "platform/process/NamedEvent.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

namespace {

std::string eventName() {
    static int made = 0;
    return "/ambrel-named-event-test-" + std::to_string(getpid()) + "-" + std::to_string(++made);
}

// A wait that times out releases its waiter thread with a post of its own. When the waiter times
// out at that same moment the post must not stay behind as an event nobody set.
TEST(NamedEvent, WaitsThatTimeOutLeaveTheEventUnset) {
    platform::NamedEvent event;
    ASSERT_EQ(event.create(eventName(), std::nullopt), 0u);
    for (int round = 0; round < 2000; ++round)
        ASSERT_EQ(event.waitWithProcess(0, round % 3), platform::NamedEvent::kTimedOut) << round;
    ASSERT_TRUE(event.set());
    EXPECT_EQ(event.waitWithProcess(0, 1000), platform::NamedEvent::kSignalled);
    EXPECT_EQ(event.waitWithProcess(0, 0), platform::NamedEvent::kTimedOut);
}

} // namespace
