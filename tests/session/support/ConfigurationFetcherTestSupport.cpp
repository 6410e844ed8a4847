/*
 * Runs a ConfigurationFetcher against a scripted Access Point and plays the user at its login
 * prompt. FetcherToTestAp sets up the clock, tunnel and fetcher, lets tests script replies by
 * record type and turns a thrown Ezo into its code. PromptingUser either answers at once or blocks
 * in onAuthRequest until the window hook sees a cancel for its window. The prompt and the cancel
 * can run on different threads, so the window handle and the cancelled flag are shared under its
 * mutex.
 */
#include "session/support/ConfigurationFetcherTestSupport.h"

#include "app/api/WindowMessage.h"
#include "base/ezo/Ezo.h"
#include "base/objects/Reference.h"
#include "base/objects/UserCommunication.h"
#include "base/text/ByteBuffer.h"
#include "fixtures/fakes/FakeAmbrel.h"
#include "fixtures/fakes/FakeClock.h"
#include "fixtures/tunnels/TunnelTestSupport.h"
#include "platform/system/Clock.h"
#include "qrtp/record/QRTPRecordTypes.h"
#include "qrtp/tunnel/AuthListener.h"
#include "session/fetch/ConfigurationFetcher.h"
#include "testap/ApConnection.h"
#include "testap/record/ApRecord.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fetchtest {

FakeClock& fakeClock() {
    static FakeClock* clock = new FakeClock;
    return *clock;
}

Bytes bytesOf(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

std::string textOf(const ByteBuffer& buffer) {
    return std::string(reinterpret_cast<const char*>(buffer.data()), buffer.getLength());
}

PromptingUser::PromptingUser(FakeAmbrel& app, bool answer) : app(app), answer(answer) {
    app.windowMessages.setOnSend([this](const WindowMessage& message) {
        if (message.message == window_message::kCommand && message.wParam == dialog_result::kCancel)
            cancel(message.window);
    });
}

int PromptingUser::onAuthRequest(uint8_t* buffer, int, int capacity, const std::string&) {
    prompts.fetch_add(1);
    if (answer) {
        // The array holds alice, a NUL, secret and the literal's own closing NUL, so sizeof gives
        // 5 + 1 + 6 + 1 = 13 bytes, all part of the answer.
        static const char kAnswer[] = "alice\0secret";
        const int length = static_cast<int>(sizeof kAnswer);
        EXPECT_GE(capacity, length);
        std::memcpy(buffer, kAnswer, length);
        app.windowMessages.postMessage(app.getMainWindowHandle(), window_message::kAuthDialogClosed, 0, 0);
        return length;
    }
    const WindowHandle window = app.windowMessages.createWindow(ConfigurationFetcher::kAuthWindowTitle);
    {
        // The window is recorded before whenShown runs, so a cancel sent from there is recognised.
        // The lock is dropped first because cancel takes the same mutex.
        std::lock_guard<std::mutex> guard(mutex);
        promptWindow = window;
    }
    if (whenShown)
        whenShown();
    std::unique_lock<std::mutex> guard(mutex);
    // Waits in real time, whatever the fake clock says. A cancel that came earlier is not lost, as
    // the flag is tested before sleeping. A time-out also returns 0; wasCancelled tells the two
    // apart.
    changed.wait_for(guard, std::chrono::milliseconds(kWaitMs), [&] { return cancelled; });
    return 0;
}

bool PromptingUser::wasCancelled() {
    std::lock_guard<std::mutex> guard(mutex);
    return cancelled;
}

void PromptingUser::cancel(WindowHandle window) {
    {
        std::lock_guard<std::mutex> guard(mutex);
        if (window != promptWindow)
            return;
        cancelled = true;
    }
    app.windowMessages.destroyWindow(window);
    changed.notify_all();
}

void FetcherToTestAp::SetUp() {
    // Installed ahead of the tunnel and the fetcher, so both start on the fake clock.
    fakeClock().install();
    TunnelToTestAp::SetUp();
    usercomm::UserCommunication::start(); // false when an earlier test started it
    port = ap->port();
    fetcher = new ConfigurationFetcher(&app, nullptr);
}

void FetcherToTestAp::TearDown() {
    ap->stop(); // no hook runs any more
    // A prompt still queued on the dispatcher holds the fetcher a moment longer.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    // One reference is the fixture's own; a higher count means another holder is left. The limit
    // is real time, since the fake clock does not move by itself.
    while (fetcher->getRefCount() > 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_EQ(fetcher->getRefCount(), 1);
    fetcher.release(); // the last tunnel stops every engine
    TunnelToTestAp::TearDown();
    platform::Clock::install(nullptr);
}

void FetcherToTestAp::answer(uint8_t type, std::function<std::vector<testap::ApRecord>(const Bytes&)> make) {
    // The hook keeps its own copy of make, so the caller's may go out of scope. Records go out in
    // the order given, on the channel that asked.
    ap->script().setHook(type,
                         [make](testap::ApConnection& connection, uint16_t channel, const Bytes& payload) {
                             for (const testap::ApRecord& record : make(payload))
                                 connection.sendRecord(channel, record.type, record.payload);
                         });
}

std::vector<Bytes> FetcherToTestAp::receivedOfType(uint8_t type) {
    std::vector<Bytes> found;
    for (const testap::ReceivedRecord& received : ap->received().records())
        if (received.record.type == type)
            found.push_back(received.record.payload);
    return found;
}

// Only an Ezo counts as the request's failure: any other exception passes through to the test. On
// success thrown stays untouched.
std::optional<uint32_t> FetcherToTestAp::codeOf(const std::function<void()>& request, Ezo* thrown) {
    try {
        request();
    } catch (const Ezo& error) {
        if (thrown != nullptr)
            *thrown = error;
        return error.getCode();
    }
    return std::nullopt;
}

std::optional<uint32_t> FetcherToTestAp::fetchAgainstAlert(uint32_t code, Ezo* thrown) {
    ap->script().setHook(QRTP_RECORD_CONFIG_REQUEST,
                         [code](testap::ApConnection& connection, uint16_t channel, const Bytes&) {
                             connection.sendAlert(channel, code, "Scripted failure");
                         });
    ByteBuffer reply;
    return codeOf([&] { fetcher->requestConfiguration(kHost, port, "corp", &reply, "", kNoTimeLimit); },
                  thrown);
}

bool FetcherToTestAp::waitForRequestClose() {
    return ap->received()
        .waitForRecord(
            [](const testap::ReceivedRecord& r) {
                // A CLOSE on channel 0 does not count, only one on another channel.
                return r.record.type == testap::record::kClose && r.record.channel != 0;
            },
            kWaitMs)
        .has_value();
}

} // namespace fetchtest
