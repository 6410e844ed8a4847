// test-label: unit
#include "app/status/StatusPoller.h"
#include "app/main/StatusInterface.h"
#include "app/main/StatusSnapshot.h"
#include "fixtures/fakes/FakeClock.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

struct SteadySource : StatusInterface {
    void getStatus(StatusSnapshot* out) override { *out = snapshot; }
    StatusSnapshot snapshot;
};

class StatusPollerTest : public testing::Test {
protected:
    // The texts of one pass, by control id.
    std::map<int, std::string> pass() {
        posted.clear();
        poller.pass();
        return posted;
    }

    FakeClock clock;
    SteadySource source;
    std::map<int, std::string> posted;
    StatusPoller poller{source, [this](int id, std::string text) { posted[id] = std::move(text); }};
};

TEST_F(StatusPollerTest, ASteadyMegabyteASecondShowsEightMegabitOnceThereAreTwoSamples) {
    std::vector<std::string> throughput;
    for (int second = 0; second < 8; ++second) {
        source.snapshot.bytesDown = static_cast<uint64_t>(second) << 20;
        const std::map<int, std::string> texts = pass();
        throughput.push_back(texts.count(StatusPoller::kThroughput) ? texts.at(StatusPoller::kThroughput)
                                                                    : "-");
        clock.advanceMilliseconds(1000);
    }
    EXPECT_EQ(throughput[0], "-"); // nothing on the first pass
    for (size_t i = 1; i < throughput.size(); ++i)
        EXPECT_EQ(throughput[i], "8.0 Mbit/s (0.0 kbit/s/8.0 Mbit/s)") << i;
}

TEST_F(StatusPollerTest, TheRateCoversOnlyTheLastFourSeconds) {
    source.snapshot.bytesUp = 0;
    pass();
    clock.advanceMilliseconds(1000);
    source.snapshot.bytesUp = 4u << 20; // a burst in the first second, then nothing
    for (int second = 1; second <= 4; ++second) {
        pass();
        clock.advanceMilliseconds(1000);
    }
    // The ring now holds the samples of seconds 1 to 5; the burst has left it.
    EXPECT_EQ(pass()[StatusPoller::kThroughput], "0.0 kbit/s (0.0 kbit/s/0.0 kbit/s)");
}

TEST_F(StatusPollerTest, TwoSamplesInOneClockTickGiveNoRate) {
    pass();
    source.snapshot.bytesDown = 1000;
    EXPECT_EQ(pass().count(StatusPoller::kThroughput), 0u);
}

TEST_F(StatusPollerTest, CountsBytesAndAddressTexts) {
    const std::map<int, std::string> first = pass();
    EXPECT_EQ(first.at(StatusPoller::kConnections), "0");
    EXPECT_EQ(first.at(StatusPoller::kAddress), "N/A");
    EXPECT_EQ(first.at(StatusPoller::kBytes), "0 (0/0)");
    source.snapshot = {3, 1u << 20, 1025, 0x0100007f};
    const std::map<int, std::string> second = pass();
    EXPECT_EQ(second.at(StatusPoller::kConnections), "3");
    EXPECT_EQ(second.at(StatusPoller::kAddress), "127.0.0.1");
    EXPECT_EQ(second.at(StatusPoller::kBytes), "1.00 Mb (1.00 Kb/1024.00 Kb)");
}

TEST_F(StatusPollerTest, ARestartedPollerBeginsWithAnEmptyRing) {
    pass();
    clock.advanceMilliseconds(1000);
    source.snapshot.bytesDown = 1u << 20;
    poller.start(); // samples at most once at this time, then waits
    poller.stop();
    clock.advanceMilliseconds(1000);
    const std::map<int, std::string> texts = pass();
    // An old ring would still hold the first sample and show 4.0 Mbit/s over two seconds.
    if (texts.count(StatusPoller::kThroughput) != 0) {
        EXPECT_EQ(texts.at(StatusPoller::kThroughput), "0.0 kbit/s (0.0 kbit/s/0.0 kbit/s)");
    }
}

} // namespace
