// test-label: unit
#include "UiHarness.h"

#include <gtest/gtest.h>

#include <latch>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace {

using namespace uitest;

// Counts its deletions, so a test sees that a payload nobody took was freed.
class CountedPayload : public MessagePayload {
public:
    // The counter belongs to the test and must outlive the payload, whose destructor writes to it.
    explicit CountedPayload(int& deleted) : deleted(deleted) {}
    ~CountedPayload() override { ++deleted; }

private:
    int& deleted;
};

// The test's own thread plays the GUI thread here. Posts and tasks from whichever thread wait in a
// queue until this thread pumps, and the recording window notes what arrived and on which thread.
class WindowSystemTest : public testing::Test {
protected:
    Harness ui;
    RecordingWindow main;
    WindowId mainId = ui.system.createWindow(main, "Main");
};

TEST_F(WindowSystemTest, PostedMessagesReachTheirWindowInOrder) {
    EXPECT_TRUE(ui.system.post(mainId, message::kUser + 82, 1, 0));
    EXPECT_TRUE(ui.system.post(mainId, message::kUser + 82, 0, -5));
    // Even a post made on the GUI thread is queued, not handled on the spot.
    EXPECT_TRUE(main.received.empty());
    ui.system.processPending();
    ASSERT_EQ(main.received.size(), 2u);
    EXPECT_EQ(main.received[0].wParam, 1u);
    EXPECT_EQ(main.received[1].lParam, -5);
}

TEST_F(WindowSystemTest, APayloadIsHandedOverOrFreed) {
    int deleted = 0;
    // The handler now moves the payload out of the message, so the window system has nothing left
    // to free and the count stays 0 until the test drops it.
    main.keepPayload = true;
    ui.system.post(mainId, message::kUser, 0, 0, std::make_unique<CountedPayload>(deleted));
    ui.system.processPending();
    EXPECT_EQ(deleted, 0);
    main.kept.reset();
    EXPECT_EQ(deleted, 1);

    // Not taken this time, so the payload is freed once the message has been handled.
    main.keepPayload = false;
    ui.system.post(mainId, message::kUser, 0, 0, std::make_unique<CountedPayload>(deleted));
    ui.system.processPending();
    EXPECT_EQ(deleted, 2);
}

TEST_F(WindowSystemTest, APostToAWindowThatIsGoneFreesThePayload) {
    int deleted = 0;
    RecordingWindow prompt;
    const WindowId promptId = ui.system.createWindow(prompt, "Prompt");
    // Queued while the window lived, then the window goes before delivery.
    EXPECT_TRUE(ui.system.post(promptId, message::kUser, 0, 0, std::make_unique<CountedPayload>(deleted)));
    // The payload goes together with the window, not at the next pump.
    ui.system.destroyWindow(promptId);
    EXPECT_EQ(deleted, 1);
    // Posted from another thread after the window went.
    bool accepted = true;
    std::thread late([&] {
        accepted = ui.system.post(promptId, message::kUser, 0, 0, std::make_unique<CountedPayload>(deleted));
    });
    // The join makes it sound to read accepted and deleted, which the other thread wrote.
    late.join();
    // A refused post has still taken over the payload and frees it; the caller gets nothing back.
    EXPECT_FALSE(accepted);
    EXPECT_EQ(deleted, 2);
    ui.system.processPending();
    EXPECT_TRUE(prompt.received.empty());
}

TEST_F(WindowSystemTest, AFullQueueRefusesPostsAndFreesTheirPayloads) {
    // Fills the queue exactly to its bound, so the next post is the first one refused. The
    // messages already queued are all delivered, and after that there is room again.
    for (size_t i = 0; i < WindowSystem::kQueueBound; ++i)
        ASSERT_TRUE(ui.system.post(mainId, message::kUser, i));
    int deleted = 0;
    EXPECT_FALSE(ui.system.post(mainId, message::kUser, 0, 0, std::make_unique<CountedPayload>(deleted)));
    EXPECT_EQ(deleted, 1);
    ui.system.processPending();
    EXPECT_EQ(main.received.size(), WindowSystem::kQueueBound);
    EXPECT_TRUE(ui.system.post(mainId, message::kUser));
}

TEST_F(WindowSystemTest, SendFromAnotherThreadIsDeliveredOnTheGuiThreadBeforeItReturns) {
    std::optional<intptr_t> result;
    size_t seenBeforeReturn = 0;
    ui.runBeside([&] {
        result = ui.system.send(mainId, message::kCommand, 21);
        // Read on the worker as soon as send returns: a count of 1 shows that the handler had
        // already run. Its result is twice the wParam, 21 giving 42.
        seenBeforeReturn = main.received.size();
    });
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, 42);
    EXPECT_EQ(seenBeforeReturn, 1u);
    ASSERT_EQ(main.threads.size(), 1u);
    EXPECT_EQ(main.threads[0], std::this_thread::get_id());
}

TEST_F(WindowSystemTest, SendOnTheGuiThreadCallsTheHandlerDirectly) {
    // No loop is running, so waiting for the queue here would block the thread that has to empty
    // it. A window id that does not exist gives nullopt.
    EXPECT_EQ(ui.system.send(mainId, message::kCommand, 5), std::optional<intptr_t>(10));
    EXPECT_EQ(ui.system.send(0x7777, message::kCommand, 5), std::nullopt);
}

TEST_F(WindowSystemTest, SendGivesUpAfterItsBoundWhenTheGuiThreadIsBusy) {
    // Starts with a value, so that nullopt can come from send alone.
    std::optional<intptr_t> result = 1;
    std::thread sender([&] { result = ui.system.send(mainId, message::kCommand, 1, 0, 20); });
    // This thread sits in join and does not pump, so the sender can end only through its bound of
    // 20.
    sender.join();
    EXPECT_EQ(result, std::nullopt);
    // Given up on, the message is not delivered later.
    ui.system.processPending();
    EXPECT_TRUE(main.received.empty());
}

TEST_F(WindowSystemTest, ClosingModeReleasesAWaitingSender) {
    std::optional<intptr_t> result = 1;
    std::thread sender([&] { result = ui.system.send(mainId, message::kCommand, 1); });
    // The default bound is far; closing mode is what ends the wait.
    ui.system.enterClosingMode();
    sender.join();
    EXPECT_EQ(result, std::nullopt);
}

TEST_F(WindowSystemTest, TakeSeesOnlyTheGuiThreadsMessagesForTheWindowAsked) {
    RecordingWindow other;
    const WindowId otherId = ui.system.createWindow(other, "Other");
    ui.system.post(otherId, message::kUser, 1);
    ui.system.post(mainId, message::kUser + 81, 2);
    Message taken;
    bool elsewhere = true;
    // Window 0 asks for messages of any window, and two are queued, yet another thread must see
    // neither. The flag starts true so that the false comes from this thread's calls.
    std::thread loader([&] { elsewhere = ui.system.peek(0) || ui.system.take(0, taken); });
    loader.join();
    EXPECT_FALSE(elsewhere);

    EXPECT_TRUE(ui.system.peek(mainId));
    // The message for the other window was posted first and is passed over; it stays queued for
    // the take with 0 below.
    ASSERT_TRUE(ui.system.take(mainId, taken));
    EXPECT_EQ(taken.message, message::kUser + 81);
    EXPECT_FALSE(ui.system.take(mainId, taken));
    ASSERT_TRUE(ui.system.take(0, taken));
    EXPECT_EQ(taken.window, otherId);
    EXPECT_FALSE(ui.system.peek(0));
    // What was taken is dispatched by the taker.
    EXPECT_EQ(ui.system.dispatch(taken), 2);
    EXPECT_EQ(other.received.size(), 1u);
}

TEST_F(WindowSystemTest, RegisteredMessagesAreOneNumberPerName) {
    const uint32_t created = ui.system.registerMessage("TaskbarCreated");
    EXPECT_GE(created, message::kFirstRegistered);
    EXPECT_LE(created, message::kLastRegistered);
    // The same name must give the same number again, so that separate callers agree on it.
    EXPECT_EQ(ui.system.registerMessage("TaskbarCreated"), created);
    EXPECT_NE(ui.system.registerMessage("Another"), created);
}

TEST_F(WindowSystemTest, WindowsAreFoundByTheirExactTitle) {
    RecordingWindow a, b;
    const WindowId first = ui.system.createWindow(a, "Ambrel Authentication");
    const WindowId second = ui.system.createWindow(b, "Ambrel Authentication");
    ui.system.createWindow(b, "Ambrel Authentication 2");
    // Both windows with the title are found, in the order they were created. The third title
    // merely begins the same way and does not match.
    EXPECT_EQ(ui.system.findWindows("Ambrel Authentication"), (std::vector<WindowId>{first, second}));
    ui.system.setTitle(first, "Renamed");
    EXPECT_EQ(ui.system.title(first), "Renamed");
    EXPECT_EQ(ui.system.findWindows("Ambrel Authentication"), std::vector<WindowId>{second});
    // An empty title finds nothing.
    EXPECT_TRUE(ui.system.findWindows("").empty());
}

TEST_F(WindowSystemTest, QuitFromAnotherThreadEndsTheLoopWithItsCode) {
    std::thread quitter([&] { ui.system.quit(7); });
    // The quit may come before the loop starts or while it runs; run must return 7 in both cases.
    EXPECT_EQ(ui.system.run(), 7);
    quitter.join();
    EXPECT_TRUE(ui.system.quitRequested());
}

TEST_F(WindowSystemTest, TasksRunOnTheGuiThreadInOrder) {
    std::vector<int> order;
    // Shows that posting does not wait for the tasks: the poster gets to the count-down although
    // nobody has pumped yet. The tasks refer to order, which lives until they run below.
    std::latch posted(1);
    std::thread poster([&] {
        ui.system.postTask([&] { order.push_back(1); });
        ui.system.postTask([&] { order.push_back(2); });
        posted.count_down();
    });
    posted.wait();
    poster.join();
    ui.system.processPending();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

} // namespace
