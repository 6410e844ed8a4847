// test-label: unit
// The wait for the service after its installation counts on the program's clock and asks the
// services module: a service that comes up two seconds later is found at the third look, one that
// never comes is given up when the time is used.
#include "sysint/update/QuillonUpdate.h"

#include "fixtures/fakes/FakeClock.h"
#include "fixtures/log/RecordedLogLines.h"
#include "platform/services/Services.h"
#include "sysint/update/UpdateCheck.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

class QuillonWait4StartTest : public testing::Test {
protected:
    void TearDown() override { services.stop(UpdateCheck::kServiceName, 10000, nullptr); }

    // The service is installed and started once comesUpAtMs of fake time have passed (never when
    // negative).
    int wait(int seconds, int64_t comesUpAtMs) {
        const int64_t start = clock.monotonicMilliseconds();
        const auto bringUp = [&] {
            if (comesUpAtMs < 0 || up || clock.monotonicMilliseconds() - start < comesUpAtMs)
                return;
            platform::ServiceConfig config;
            config.imagePath = "/usr/bin/sleep 600";
            ASSERT_EQ(services.create(UpdateCheck::kServiceName, config), 0u);
            ASSERT_EQ(services.start(UpdateCheck::kServiceName, {}), 0u);
            up = true;
        };
        bringUp();
        UpdateOptions options;
        options.sleep = [&](uint32_t ms) {
            sleeps.push_back(ms);
            clock.advanceMilliseconds(ms);
            bringUp();
        };
        return QuillonUpdate(options).QuillonWait4Start(seconds);
    }

    FakeClock clock;
    platform::Services services;
    RecordedLogLines log;
    std::vector<uint32_t> sleeps;
    bool up = false;
};

TEST_F(QuillonWait4StartTest, AServiceThatComesUpAfterTwoSeconds) {
    EXPECT_EQ(wait(5, 2000), 1);
    EXPECT_EQ(sleeps, (std::vector<uint32_t>{1000, 1000}));
    EXPECT_TRUE(log.has(LOG_LEVEL_INFO, "Quillon is now installed and running!"));
}

TEST_F(QuillonWait4StartTest, ARunningServiceIsFoundAtOnce) {
    EXPECT_EQ(wait(5, 0), 1);
    EXPECT_TRUE(sleeps.empty());
}

TEST_F(QuillonWait4StartTest, AServiceThatComesTooLate) {
    EXPECT_EQ(wait(1, 2000), 0);
    EXPECT_EQ(sleeps, std::vector<uint32_t>{1000});
    EXPECT_FALSE(log.has(LOG_LEVEL_INFO, "Quillon is now installed and running!"));
}

TEST_F(QuillonWait4StartTest, NoTimeLooksOnce) {
    EXPECT_EQ(wait(0, -1), 0);
    EXPECT_EQ(wait(3, -1), 0);
    EXPECT_EQ(sleeps, (std::vector<uint32_t>{1000, 1000, 1000}));
}

} // namespace
