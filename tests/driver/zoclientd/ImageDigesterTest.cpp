// test-label: unit
#include "driver/zoclientd/control/ImageDigester.h"
#include "driver/zoclientd/control/ImageDigestTable.h"
#include "fixtures/threads/ThreadState.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uid_t IMAGES_ANN = 1001;
constexpr uid_t IMAGES_BEN = 1002;
constexpr uid_t IMAGES_CAY = 1003;
constexpr std::chrono::seconds IMAGES_BOUND{10};

using zoclientd::ImageDigester;
using zoclientd::ImageDigestTable;

// Processes of scripted owners whose reads each last until the test lets one more end; those kept
// are answered at once from their kept digest, on the thread that asks.
class ScriptedImages : public zoclientd::ProcessImageSource {
public:
    explicit ScriptedImages(std::map<uint32_t, uid_t> owners, std::vector<uint32_t> kept = {})
        : owners(std::move(owners)), kept(std::move(kept)) {}

    std::optional<uid_t> ownerOf(uint32_t processId) override {
        const auto found = owners.find(processId);
        return found == owners.end() ? std::nullopt : std::optional<uid_t>(found->second);
    }
    std::optional<RunningImage> read(uint32_t processId, uid_t,
                                     std::chrono::steady_clock::time_point) override {
        std::unique_lock<std::mutex> lock(mutex);
        started.push_back(processId);
        const size_t number = started.size();
        ++reading;
        changed.notify_all();
        changed.wait(lock, [&] { return open || ended >= number; });
        --reading;
        return RunningImage{processId, "/bin/" + std::to_string(processId), std::string(32, 'a')};
    }
    bool readKept(uint32_t processId, uid_t, std::optional<RunningImage>& image) override {
        std::lock_guard<std::mutex> lock(mutex);
        keptBesideARead = keptBesideARead || reading > 0;
        if (std::find(kept.begin(), kept.end(), processId) == kept.end())
            return false;
        keptReaders.push_back(gettid());
        image = RunningImage{processId, "/kept/" + std::to_string(processId), std::string(32, 'k')};
        return true;
    }

    // Waits until `count` reads have begun; the processes read so far, in order.
    std::vector<uint32_t> begun(size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, IMAGES_BOUND, [&] { return started.size() >= count; });
        return started;
    }
    void endOne() {
        std::lock_guard<std::mutex> lock(mutex);
        ++ended;
        changed.notify_all();
    }
    void endAll() {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        changed.notify_all();
    }

    // The threads that answered from a kept digest, and whether one did so while a read ran.
    std::vector<pid_t> keptAnsweredOn() {
        std::lock_guard<std::mutex> lock(mutex);
        return keptReaders;
    }
    bool keptReadBesideARead() {
        std::lock_guard<std::mutex> lock(mutex);
        return keptBesideARead;
    }

private:
    const std::map<uint32_t, uid_t> owners;
    const std::vector<uint32_t> kept;
    std::vector<pid_t> keptReaders;
    int reading = 0;
    bool keptBesideARead = false;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<uint32_t> started;
    size_t ended = 0;
    bool open = false;
};

// Process ids first, first + 1, ... of the user, as many as asked, into the owners' map.
std::vector<uint32_t> imageProcessesOf(uid_t user, uint32_t first, size_t count,
                                       std::map<uint32_t, uid_t>& owners) {
    std::vector<uint32_t> made;
    for (uint32_t processId = first; made.size() < count; ++processId) {
        owners[processId] = user;
        made.push_back(processId);
    }
    return made;
}

// Whatever others have waiting, a user's request is read after the read in progress and one read of
// each other user waiting.
TEST(ImageDigesterTest, AnotherUsersRequestWaitsForOneReadOfEachUserNotForAllTheyAsked) {
    const struct {
        const char* name;
        std::vector<uid_t> flooders; // ten slow files each, the first one's first being read
        size_t readAtMost;           // the place of the other user's read
    } cases[] = {
        {"one user's ten files", {IMAGES_ANN}, 2},
        {"two users' ten files each", {IMAGES_ANN, IMAGES_CAY}, 3},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        std::map<uint32_t, uid_t> owners;
        std::vector<std::vector<uint32_t>> floods;
        for (size_t index = 0; index < each.flooders.size(); ++index)
            floods.push_back(
                imageProcessesOf(each.flooders[index], 100 + 100 * static_cast<uint32_t>(index), 10, owners));
        const uint32_t other = imageProcessesOf(IMAGES_BEN, 1000, 1, owners).front();
        auto images = std::make_unique<ScriptedImages>(owners);
        ScriptedImages& script = *images;
        ImageDigester digester(ImageDigester::Limits{}, std::move(images));
        digester.ask(floods.front().front(), 0);
        ASSERT_EQ(script.begun(1).size(), 1u);
        for (const std::vector<uint32_t>& flood : floods)
            for (const uint32_t processId : flood)
                if (processId != floods.front().front())
                    digester.ask(processId, 0);
        const uint64_t ticket = digester.ask(other, IMAGES_BEN);
        std::vector<uint32_t> order;
        while (std::find(order.begin(), order.end(), other) == order.end() && order.size() <= 20) {
            script.endOne();
            order = script.begun(order.size() + 1);
        }
        const auto place = std::find(order.begin(), order.end(), other);
        ASSERT_NE(place, order.end());
        EXPECT_LE(static_cast<size_t>(place - order.begin()) + 1, each.readAtMost);
        script.endAll();
        const ImageDigester::Outcome outcome =
            digester.take(ticket, std::chrono::steady_clock::now() + IMAGES_BOUND);
        ASSERT_TRUE(outcome.done);
        ASSERT_TRUE(outcome.image.has_value());
        EXPECT_EQ(outcome.image->path, "/bin/" + std::to_string(other));
    }
}

// Past his bound a user's requests are done at once with no image; another user's still wait their
// turn to be read.
TEST(ImageDigesterTest, PastItsBoundAUsersLineRefusesOnlyHisOwn) {
    std::map<uint32_t, uid_t> owners;
    const ImageDigester::Limits limits;
    const std::vector<uint32_t> flood =
        imageProcessesOf(IMAGES_ANN, 100, limits.maxWaitingPerUser + 900, owners);
    const uint32_t other = imageProcessesOf(IMAGES_BEN, 5000, 1, owners).front();
    auto images = std::make_unique<ScriptedImages>(owners);
    ScriptedImages& script = *images;
    ImageDigester digester(limits, std::move(images));
    std::vector<uint64_t> tickets;
    for (const uint32_t processId : flood) {
        tickets.push_back(digester.ask(processId, 0));
        if (tickets.size() == 1) {
            ASSERT_EQ(script.begun(1).size(), 1u);
        }
    }
    const uint64_t otherTicket = digester.ask(other, 0);
    const auto now = std::chrono::steady_clock::now();
    // The first is being read and the next maxWaitingPerUser wait.
    for (size_t index = 0; index < tickets.size(); ++index) {
        const ImageDigester::Outcome outcome = digester.take(tickets[index], now);
        EXPECT_EQ(outcome.done, index > limits.maxWaitingPerUser) << index;
        EXPECT_FALSE(outcome.image.has_value()) << index;
    }
    EXPECT_FALSE(digester.take(otherTicket, now).done);
    script.endOne();
    EXPECT_EQ(script.begun(2).back(), other);
    script.endAll();
    EXPECT_TRUE(
        digester.take(otherTicket, std::chrono::steady_clock::now() + IMAGES_BOUND).image.has_value());
}

// A read whose taker gave up waiting makes the ready descriptor readable, so that the request set
// aside is handed on.
TEST(ImageDigesterTest, AReadSetAsideWakesThePoll) {
    auto images = std::make_unique<ScriptedImages>(std::map<uint32_t, uid_t>{{7, IMAGES_ANN}});
    ScriptedImages& script = *images;
    ImageDigester digester(ImageDigester::Limits{}, std::move(images));
    const uint64_t ticket = digester.ask(7, 0);
    ASSERT_EQ(script.begun(1).size(), 1u);
    EXPECT_FALSE(digester.take(ticket, std::chrono::steady_clock::now()).done);
    script.endAll();
    pollfd ready{digester.readyFd(), POLLIN, 0};
    EXPECT_EQ(poll(&ready, 1, std::chrono::milliseconds(IMAGES_BOUND).count()), 1);
    EXPECT_TRUE(digester.take(ticket, std::chrono::steady_clock::now()).image.has_value());
}

// An image whose digest is kept is the asker's at once, read on his own thread: no hand-over to the
// reader and back.
TEST(ImageDigesterTest, AKeptImageIsAnsweredOnTheAskingThread) {
    auto images = std::make_unique<ScriptedImages>(std::map<uint32_t, uid_t>{{7, IMAGES_ANN}},
                                                   std::vector<uint32_t>{7});
    ScriptedImages& script = *images;
    ImageDigester digester(ImageDigester::Limits{}, std::move(images));
    const uint64_t ticket = digester.ask(7, 0);
    const ImageDigester::Outcome outcome = digester.take(ticket, std::chrono::steady_clock::now());
    const std::vector<uint32_t> read = script.begun(0);
    // A read begun would hold the digester's end.
    script.endAll();
    EXPECT_TRUE(read.empty());
    EXPECT_EQ(script.keptAnsweredOn(), std::vector<pid_t>{gettid()});
    ASSERT_TRUE(outcome.done);
    ASSERT_TRUE(outcome.image.has_value());
    EXPECT_EQ(outcome.image->path, "/kept/7");
}

// While another user's file is read, a kept image waits its turn like any: the asker passes nobody,
// and the source is never read from two threads at once.
TEST(ImageDigesterTest, AKeptImageWaitsItsTurnWhileAReadIsUnderWay) {
    auto images = std::make_unique<ScriptedImages>(
        std::map<uint32_t, uid_t>{{7, IMAGES_ANN}, {8, IMAGES_BEN}}, std::vector<uint32_t>{8});
    ScriptedImages& script = *images;
    ImageDigester digester(ImageDigester::Limits{}, std::move(images));
    digester.ask(7, 0);
    ASSERT_EQ(script.begun(1).size(), 1u);
    const uint64_t ticket = digester.ask(8, 0);
    EXPECT_FALSE(digester.take(ticket, std::chrono::steady_clock::now()).done);
    script.endAll();
    const ImageDigester::Outcome outcome =
        digester.take(ticket, std::chrono::steady_clock::now() + IMAGES_BOUND);
    ASSERT_TRUE(outcome.image.has_value());
    EXPECT_EQ(script.begun(2), (std::vector<uint32_t>{7, 8}));
    EXPECT_TRUE(script.keptAnsweredOn().empty());
    EXPECT_FALSE(script.keptReadBesideARead());
}

// A read its asker waits for is handed to him alone: the control thread's poll is not woken for it.
TEST(ImageDigesterTest, AReadItsAskerWaitsForWakesNoPoll) {
    auto images = std::make_unique<ScriptedImages>(std::map<uint32_t, uid_t>{{7, IMAGES_ANN}});
    ScriptedImages& script = *images;
    ImageDigester digester(ImageDigester::Limits{}, std::move(images));
    const uint64_t ticket = digester.ask(7, 0);
    ASSERT_EQ(script.begun(1).size(), 1u);
    const pid_t asker = gettid();
    std::atomic<bool> taking{false};
    // The read ends once the asker sleeps in take: the only wait there while the reader reads.
    std::thread ender([&] {
        const auto deadline = std::chrono::steady_clock::now() + IMAGES_BOUND;
        while (!(taking && threadAsleep(asker)) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        script.endAll();
    });
    taking = true;
    const ImageDigester::Outcome outcome =
        digester.take(ticket, std::chrono::steady_clock::now() + IMAGES_BOUND);
    ender.join();
    EXPECT_TRUE(outcome.image.has_value());
    pollfd ready{digester.readyFd(), POLLIN, 0};
    EXPECT_EQ(poll(&ready, 1, 0), 0);
}

ImageDigestTable::FileKey imageFileNumber(int number) {
    return {1, static_cast<ino_t>(number), 4096, 0, 0};
}

// A user who makes files without end pushes out only his own, oldest first; the others' stay and a
// user coming new finds room.
TEST(ImageDigesterTest, TheDigestTableIsBoundedAndOneUsersFilesPushOutOnlyHisOwn) {
    ImageDigestTable table(8);
    table.keep(IMAGES_BEN, imageFileNumber(1), "ben");
    table.keep(IMAGES_CAY, imageFileNumber(1), "cay");
    for (int number = 1; number <= 10000; ++number) {
        table.keep(IMAGES_ANN, imageFileNumber(number), std::to_string(number));
        ASSERT_LE(table.size(), 8u);
    }
    EXPECT_EQ(table.find(IMAGES_BEN, imageFileNumber(1)), "ben");
    EXPECT_EQ(table.find(IMAGES_CAY, imageFileNumber(1)), "cay");
    EXPECT_EQ(table.find(IMAGES_ANN, imageFileNumber(10000)), "10000");
    EXPECT_EQ(table.find(IMAGES_ANN, imageFileNumber(1)), std::nullopt);
    table.keep(4000, imageFileNumber(7), "new");
    EXPECT_EQ(table.find(4000, imageFileNumber(7)), "new");
    EXPECT_EQ(table.find(IMAGES_BEN, imageFileNumber(1)), "ben");
    EXPECT_EQ(table.size(), 8u);
}

} // namespace
