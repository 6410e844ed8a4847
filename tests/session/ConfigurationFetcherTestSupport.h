#pragma once

// A configuration fetcher talking to the in-process test Access Point, whose hooks script the
// answers record by record, with a fake desktop application whose main window belongs to the
// test's thread (the fetching thread, as the GUI thread would be). The program's clock is a fake
// one while a test runs: time-outs pass only when a test (or a hook) moves it.
#include "app/api/WindowMessage.h"
#include "base/text/ByteBuffer.h"
#include "base/ezo/Ezo.h"
#include "base/objects/Reference.h"
#include "base/objects/UserCommunication.h"
#include "fixtures/fakes/FakeAmbrel.h"
#include "fixtures/fakes/FakeClock.h"
#include "fixtures/tunnels/TunnelTestSupport.h"
#include "qrtp/tunnel/AuthListener.h"
#include "qrtp/record/QRTPRecordTypes.h"
#include "session/fetch/ConfigurationFetcher.h"
#include "testap/ApConnection.h"
#include "testap/ApRecord.h"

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

using Bytes = std::vector<uint8_t>;

constexpr int kWaitMs = 60000;
constexpr const char* kHost = "ap.example";
// Longer than any test runs on the fake clock: only a moved clock ends a wait.
constexpr uint32_t kNoTimeLimit = 180000;

// Made once and never destroyed: engine and dispatcher threads may read it to their very end.
inline FakeClock& fakeClock() {
    static FakeClock* clock = new FakeClock;
    return *clock;
}

inline Bytes bytesOf(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

inline std::string textOf(const ByteBuffer& buffer) {
    return std::string(reinterpret_cast<const char*>(buffer.data()), buffer.getLength());
}

// The user at the login prompt. answer: fills in a name and password, and reports the prompt
// closed to the main window as the desktop's login listener does. Otherwise the prompt is a
// window titled like the real one that stays open until it is sent a cancel; whenShown runs once
// it is up (on the dispatcher thread).
class PromptingUser : public AuthListener {
public:
    PromptingUser(FakeAmbrel& app, bool answer) : app(app), answer(answer) {
        app.windowMessages.setOnSend([this](const WindowMessage& message) {
            if (message.message == window_message::kCommand && message.wParam == dialog_result::kCancel)
                cancel(message.window);
        });
    }
    ~PromptingUser() override { app.windowMessages.setOnSend(nullptr); }

    int onAuthRequest(uint8_t* buffer, int, int capacity, const std::string&) override {
        prompts.fetch_add(1);
        if (answer) {
            static const char kAnswer[] = "alice\0secret";
            const int length = static_cast<int>(sizeof kAnswer);
            EXPECT_GE(capacity, length);
            std::memcpy(buffer, kAnswer, length);
            app.windowMessages.postMessage(app.getMainWindowHandle(), window_message::kAuthDialogClosed, 0,
                                           0);
            return length;
        }
        const WindowHandle window = app.windowMessages.createWindow(ConfigurationFetcher::kAuthWindowTitle);
        {
            std::lock_guard<std::mutex> guard(mutex);
            promptWindow = window;
        }
        if (whenShown)
            whenShown();
        std::unique_lock<std::mutex> guard(mutex);
        changed.wait_for(guard, std::chrono::milliseconds(kWaitMs), [&] { return cancelled; });
        return 0;
    }
    int onAuthChallenge(uint8_t*, int, int, std::string&) override { return 0; }
    bool onSSORequest(const char*, std::vector<SSOField>&, const std::string&) override { return false; }

    bool wasCancelled() {
        std::lock_guard<std::mutex> guard(mutex);
        return cancelled;
    }

    std::atomic<int> prompts{0};
    std::function<void()> whenShown; // set before the fetch

private:
    void cancel(WindowHandle window) {
        {
            std::lock_guard<std::mutex> guard(mutex);
            if (window != promptWindow)
                return;
            cancelled = true;
        }
        app.windowMessages.destroyWindow(window);
        changed.notify_all();
    }

    FakeAmbrel& app;
    const bool answer;
    std::mutex mutex;
    std::condition_variable changed;
    WindowHandle promptWindow = 0;
    bool cancelled = false;
};

class FetcherToTestAp : public tunneltest::TunnelToTestAp {
protected:
    void SetUp() override {
        platform::Clock::install(&fakeClock());
        TunnelToTestAp::SetUp();
        usercomm::UserCommunication::start(); // false when an earlier test started it
        port = ap->port();
        fetcher = new ConfigurationFetcher(&app, nullptr);
    }

    void TearDown() override {
        ap->stop(); // no hook runs any more
        // A prompt still queued on the dispatcher holds the fetcher a moment longer.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        while (fetcher->getRefCount() > 1 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        EXPECT_EQ(fetcher->getRefCount(), 1);
        fetcher.release(); // the last tunnel stops every engine
        TunnelToTestAp::TearDown();
        platform::Clock::install(nullptr);
    }

    // Answers every record of that type with what make gives for the request's payload.
    void answer(uint8_t type, std::function<std::vector<testap::ApRecord>(const Bytes&)> make) {
        ap->script().setHook(
            type, [make](testap::ApConnection& connection, uint16_t channel, const Bytes& payload) {
                for (const testap::ApRecord& record : make(payload))
                    connection.sendRecord(channel, record.type, record.payload);
            });
    }

    // Records of that type the Access Point got, in order.
    std::vector<Bytes> receivedOfType(uint8_t type) {
        std::vector<Bytes> found;
        for (const testap::ReceivedRecord& received : ap->received().records())
            if (received.record.type == type)
                found.push_back(received.record.payload);
        return found;
    }

    // Runs the request and gives its error code; nullopt when it succeeded.
    std::optional<uint32_t> codeOf(const std::function<void()>& request, Ezo* thrown = nullptr) {
        try {
            request();
        } catch (const Ezo& error) {
            if (thrown != nullptr)
                *thrown = error;
            return error.getCode();
        }
        return std::nullopt;
    }

    // A configuration request answered by an ALERT of that code; the fetch's error code.
    std::optional<uint32_t> fetchAgainstAlert(uint32_t code, Ezo* thrown = nullptr) {
        ap->script().setHook(QRTP_RECORD_CONFIG_REQUEST,
                             [code](testap::ApConnection& connection, uint16_t channel, const Bytes&) {
                                 connection.sendAlert(channel, code, "Scripted failure");
                             });
        ByteBuffer reply;
        return codeOf([&] { fetcher->requestConfiguration(kHost, port, "corp", &reply, "", kNoTimeLimit); },
                      thrown);
    }

    // True once the Access Point got the CLOSE of the request's channel.
    bool waitForRequestClose() {
        return ap->received()
            .waitForRecord(
                [](const testap::ReceivedRecord& r) {
                    return r.record.type == testap::record::kClose && r.record.channel != 0;
                },
                kWaitMs)
            .has_value();
    }

    FakeAmbrel app; // its main window belongs to the test's thread
    uint16_t port = 0;
    Reference<ConfigurationFetcher> fetcher;
};

} // namespace fetchtest
