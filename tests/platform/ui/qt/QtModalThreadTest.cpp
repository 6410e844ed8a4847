// test-label: unit
#include "support/QtHarness.h"

#include "platform/ui/MessageBox.h"

#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using namespace qttest;

// Calls modal dialogs and message boxes from worker threads while the test's own thread, which is
// the GUI thread, runs the loop that shows and answers them. A worker blocks in its call until the
// answer is given, so the loop must run until the workers have reported back, and they are joined
// only after that.
class QtModalThreadTest : public ::testing::Test, public QtHarness {};

TEST_F(QtModalThreadTest, AWorkersDoModalIsAnsweredByAClickOnTheGuiThread) {
    ShownForm form(system);
    form.whenShown = [this](ShownForm& shown) {
        QTest::keyClicks(widget<QLineEdit>(shown, kPasswordEdit), "pw");
        QTest::mouseClick(widget<QPushButton>(shown, IDOK), Qt::LeftButton);
    };
    std::atomic<int> result{0};
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        result = form.DoModal();
        // The test's loop looks again only when the layer passes.
        system.postTask([&] { finished = true; });
    });
    runUntil([&] { return finished.load(); });
    worker.join();
    EXPECT_EQ(result.load(), IDOK);
    EXPECT_EQ(form.password, "pw");
    // An empty list would let the loop below pass without having checked anything.
    ASSERT_FALSE(form.handlerThreads.empty());
    for (std::thread::id handler : form.handlerThreads)
        EXPECT_EQ(handler, std::this_thread::get_id());
}

TEST_F(QtModalThreadTest, SeveralWorkersMessageBoxesEachGetTheirAnswer) {
    // Each box is answered with the button its own caption names.
    std::atomic<int> answered{0};
    std::atomic<int> yes{0};
    std::atomic<int> no{0};
    std::vector<std::thread> workers;
    // Workers 0 and 2 ask for "yes", 1 and 3 for "no", which gives the two answers of each kind
    // expected at the end.
    for (int i = 0; i < 4; ++i) {
        workers.emplace_back([&, i] {
            const int got = messageBox(system, 0, "Go on?", i % 2 == 0 ? "yes" : "no", MB_YESNO);
            (got == IDYES ? yes : no) += 1;
            ++answered;
            // Comes after the count: the waiting loop checks its condition again when the layer
            // passes, and without this wake-up it could miss the last answer.
            system.wake();
        });
    }
    // The loop's check answers whatever box is up, as the user would.
    runUntil([&] {
        // With no box up the cast gives null and this pass answers nothing.
        if (auto* box = qobject_cast<QMessageBox*>(backend.openModalWindow())) {
            const bool sayYes = box->windowTitle() == "yes";
            QTest::mouseClick(box->button(sayYes ? QMessageBox::Yes : QMessageBox::No), Qt::LeftButton);
        }
        return answered.load() == 4;
    });
    for (std::thread& worker : workers)
        worker.join();
    EXPECT_EQ(yes.load(), 2);
    EXPECT_EQ(no.load(), 2);
}

} // namespace
