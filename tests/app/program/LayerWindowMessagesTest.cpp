// test-label: unit race
// The session controller's message queues on the dialog layer: what it posts, peeks and
// dispatches reaches the window's handler with the data a message carries, and only the GUI
// thread sees its windows' messages.
#include "app/windows/LayerWindowMessages.h"
#include "app/support/HeadlessDialogTest.h"
#include "platform/ui/Message.h"
#include "platform/ui/WindowHandler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace platform::ui;

namespace {

// A payload with a text of its own, so that a test can tell whether the data posted with a message
// arrived with it.
struct Note : MessagePayload {
    explicit Note(std::string text) : text(std::move(text)) {}
    std::string text;
};

// Records what reaches it: the message number, and the note when one came along.
class RecordingWindow : public WindowHandler {
public:
    intptr_t handleMessage(Message& message) override {
        // The cast gives null both for a message without a payload and for one of another type;
        // then the number alone is recorded.
        const auto* note = dynamic_cast<const Note*>(message.payload.get());
        received.push_back(std::to_string(message.message) + (note != nullptr ? ":" + note->text : ""));
        return 1;
    }
    std::vector<std::string> received;
};

class LayerWindowMessagesTest : public HeadlessDialogTest {
protected:
    RecordingWindow handler;
    // Declared after handler, because creating the window needs it; system comes from the base
    // class and exists before both.
    WindowId window = system.createWindow(handler, "Ambrel Authentication");
    LayerWindowMessages queues{system};
};

TEST_F(LayerWindowMessagesTest, APeekedMessageIsDispatchedWithItsData) {
    // One message enters through the layer and one through the queues, yet both are peeked from
    // the same place, in the order posted.
    system.post(window, message::kApp + 1, 0, 0, std::make_unique<Note>("step 3"));
    queues.postMessage(window, message::kApp + 2, 7, 9);

    WindowMessage first;
    ASSERT_TRUE(queues.peekMessage(0, first));
    EXPECT_EQ(first.message, message::kApp + 1);
    queues.dispatchMessage(first);
    WindowMessage second;
    ASSERT_TRUE(queues.peekMessage(window, second));
    EXPECT_EQ(second.wParam, 7u);
    EXPECT_EQ(second.lParam, 9);
    queues.dispatchMessage(second);

    // A peek takes the message out, so after two of them nothing is left.
    EXPECT_FALSE(queues.peekMessage(0, second));
    EXPECT_EQ(handler.received, (std::vector<std::string>{std::to_string(message::kApp + 1) + ":step 3",
                                                          std::to_string(message::kApp + 2)}));
}

TEST_F(LayerWindowMessagesTest, AnotherThreadSeesNoMessagesButSendsAndFindsWindows) {
    queues.postMessage(window, message::kApp + 3, 0, 0);
    // Starts as true, so that the false expected below can only come from the worker's peek.
    std::atomic<bool> peeked{true};
    std::vector<WindowHandle> found;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        WindowMessage message;
        peeked = queues.peekMessage(0, message);
        found = queues.findWindows("Ambrel Authentication");
        queues.sendMessage(window, message::kCommand, IDCANCEL, 0);
        done = true;
        system.wake();
    });
    // Runs the layer on this thread while the worker sends; done is set only after sendMessage has
    // returned, and wake() lets the loop notice it. Joining comes after, and makes found and the
    // handler's records fit to read here.
    system.runUntil([&] { return done.load(); });
    worker.join();

    EXPECT_FALSE(peeked);
    EXPECT_EQ(found, std::vector<WindowHandle>{window});
    // Searched for, not compared as a whole, since the loop may also have delivered the message
    // posted at the start.
    EXPECT_NE(std::find(handler.received.begin(), handler.received.end(), std::to_string(message::kCommand)),
              handler.received.end());
}

} // namespace
