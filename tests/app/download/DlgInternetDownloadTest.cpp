// test-label: unit race
#include "app/download/DlgInternetDownload.h"

#include "app/support/HeadlessUi.h"
#include "platform/http/HttpStatusListener.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace platform::ui;
using namespace platform::http_status;

namespace {

// Drives the download window by hand, with no download behind it, once as a modal dialog on its
// own thread and once as a modeless one. Statuses are fed through httpStatus(), and the text and
// bar position are read back. The modal test needs its steps in order: window ready, user's
// attempts made, status sent, close, join.
TEST(DlgInternetDownloadTest, AModalWindowIgnoresTheUserWhileActiveAndShowsPhasesFromAnotherThread) {
    HeadlessUi ui;
    DlgInternetDownload window(ui.system, 0);
    // 0 until the user's attempts have been made, then 1 if the window stayed open and -1 if it
    // closed; the loop below waits for it to leave 0.
    std::atomic<int> ignored{0};
    ui.backend.answerDialogs([&](Dialog& open) {
        open.userCloses();
        Message enter{open.windowId(), message::kCommand, makeCommand(IDOK, notification::kClicked), 0,
                      nullptr};
        open.handleMessage(enter);
        ignored = open.isOpen() ? 1 : -1;
        return HeadlessBackend::Answer::KeepOpen;
    });
    // A phase told before the window is up shows when it comes.
    window.httpStatus(kSent, 0, -1);
    int result = 0;
    ui.runBeside([&] {
        std::thread modal([&] { result = window.DoModal(); });
        while (!window.isReady() || ignored == 0)
            std::this_thread::yield();
        window.httpStatus(kReceived, 1536 * 1024, 3072 * 1024);
        window.close();
        // result is written on the modal thread, so it is read only after the join.
        modal.join();
    });
    EXPECT_EQ(ignored, 1);
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(window.statusText(), "Receiving data... 1536 of 3072 kB");
    // 1536 of 3072 kB is half of the range from 20 to 100: 20 + 80 / 2 = 60.
    EXPECT_EQ(window.statusPosition(), 60);
    window.httpStatus(kResolving, 0, -1); // closed: nothing changes
    EXPECT_EQ(window.statusPosition(), 60);
}

TEST(DlgInternetDownloadTest, AModelessWindowIsShownAtOnceWithItsTitle) {
    HeadlessUi ui;
    DlgInternetDownload window(ui.system, "Downloading...", 0);
    EXPECT_TRUE(window.isOpen());
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.isReady());
    EXPECT_EQ(window.title(), "Downloading...");
    EXPECT_EQ(window.text(DlgInternetDownload::kGroup), "Downloading");
    window.httpStatus(kConnecting, 0, -1);
    EXPECT_EQ(window.text(DlgInternetDownload::kStatus), "Connecting...");
    EXPECT_EQ(window.position(DlgInternetDownload::kProgress), 3);
    // Pieces past 4 GiB in all: counted in 64 bits.
    constexpr uint64_t kGb = 1ull << 30;
    window.httpStatus(kSent, 0, -1);
    window.httpStatus(kReceived, 3 * kGb, static_cast<int64_t>(8 * kGb));
    // Each call adds a piece: 3 GiB + 3 GiB is 6 GiB, or 6291456 kB, three quarters of 8 GiB, so
    // the bar stands at 20 + 60 = 80.
    window.httpStatus(kReceived, 3 * kGb, static_cast<int64_t>(8 * kGb));
    EXPECT_EQ(window.position(DlgInternetDownload::kProgress), 80);
    EXPECT_EQ(window.text(DlgInternetDownload::kStatus), "Receiving data... 6291456 of 8388608 kB");
}

} // namespace
