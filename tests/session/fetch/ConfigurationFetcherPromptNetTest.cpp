// test-label: net
// The configuration fetcher while the Access Point asks for a login in the middle of a request,
// and the log-off of a failed fetch, against the test Access Point.
#include "base/objects/MultiReferencedObject.h"
#include "base/objects/Reference.h"
#include "base/objects/UserCommunication.h"
#include "base/threads/Semaphore.h"
#include "fixtures/fakes/FakeLoadConfigProgress.h"
#include "fixtures/fakes/ProxyClientTestAccess.h"
#include "qrtp/helper/QRTPTunnelHelper.h"
#include "qrtp/record/QRTPErrors.h"
#include "qrtp/record/QRTPRecordTypes.h"
#include "session/SessionErrors.h"
#include "session/hub/ProxyClient.h"
#include "session/hub/ProxyClientServices.h"
#include "session/support/ConfigurationFetcherTestSupport.h"
#include "testap/login/ApAuthScript.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using fetchtest::bytesOf;
using fetchtest::FetcherToTestAp;
using fetchtest::kHost;
using fetchtest::kNoTimeLimit;
using fetchtest::kWaitMs;
using fetchtest::PromptingUser;
using fetchtest::textOf;
using Bytes = std::vector<uint8_t>;

bool hasMessage(const std::vector<WindowMessage>& messages, WindowHandle window, uint32_t message,
                uintptr_t wParam = 0) {
    return std::any_of(messages.begin(), messages.end(), [&](const WindowMessage& m) {
        return m.window == window && m.message == message && m.wParam == wParam;
    });
}

class LoginDuringFetch : public FetcherToTestAp {
protected:
    void SetUp() override {
        FetcherToTestAp::SetUp();
        fetcher->setPromptPollInterval(20);
        // The request is answered with a login form; the reply follows the user's answer.
        ap->script().setHook(QRTP_RECORD_CONFIG_REQUEST,
                             [](testap::ApConnection& connection, uint16_t channel, const Bytes&) {
                                 connection.auth().sendAuthRequest(channel, 0, {{"pw", "Password"}});
                             });
        ap->script().setHook(
            QRTP_RECORD_AUTH_CHALLENGE,
            [answers = answers](testap::ApConnection& connection, uint16_t channel, const Bytes& payload) {
                answers->add(payload);
                if (!payload.empty())
                    connection.sendRecord(channel, QRTP_RECORD_RESPONSE, bytesOf("<cfg/>"));
            });
    }

    // Until no prompt holds the fetcher any more.
    void waitForPromptsToEnd() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        while (fetcher->getRefCount() > 1 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        EXPECT_EQ(fetcher->getRefCount(), 1);
    }

    // Fetches on the test's thread, the GUI thread of the fake application.
    std::optional<uint32_t> fetch(ByteBuffer& reply) {
        return codeOf([&] { fetcher->requestConfiguration(kHost, port, "corp", &reply, "", kNoTimeLimit); });
    }

    // The Access Point's thread may still run a hook while the fixture goes.
    struct Answers {
        void add(const Bytes& answer) {
            std::lock_guard<std::mutex> guard(mutex);
            list.push_back(answer);
        }
        std::vector<Bytes> all() {
            std::lock_guard<std::mutex> guard(mutex);
            return list;
        }
        std::mutex mutex;
        std::vector<Bytes> list;
    };
    std::shared_ptr<Answers> answers = std::make_shared<Answers>();
};

TEST_F(LoginDuringFetch, AnsweredPromptLetsTheFetchComplete) {
    PromptingUser user(app, true);
    fetcher->setAuthListener(&user);
    ByteBuffer reply;
    EXPECT_EQ(fetch(reply), std::nullopt);
    EXPECT_EQ(textOf(reply), "<cfg/>");
    EXPECT_EQ(user.prompts.load(), 1);
    EXPECT_EQ(answers->all(), std::vector<Bytes>{bytesOf(std::string("alice\0secret\0", 13))});
    // The prompt's end is the fetcher's business, never the window's.
    EXPECT_FALSE(
        hasMessage(app.windowMessages.dispatched(), app.mainWindow, window_message::kAuthDialogClosed));
}

TEST_F(LoginDuringFetch, AnsweredPromptOnTheLoaderThreadLetsTheFetchComplete) {
    // That thread owns no window: the prompt's end never reaches it, the reply does.
    PromptingUser user(app, true);
    fetcher->setAuthListener(&user);
    ByteBuffer reply;
    std::optional<uint32_t> code = 1;
    std::thread loader([&] { code = fetch(reply); });
    loader.join();
    EXPECT_EQ(code, std::nullopt);
    EXPECT_EQ(textOf(reply), "<cfg/>");
}

TEST_F(LoginDuringFetch, CancelledPromptEndsTheFetchWithItsError) {
    PromptingUser user(app, false);
    user.whenShown = [&] {
        for (WindowHandle window : app.windowMessages.findWindows(ConfigurationFetcher::kAuthWindowTitle))
            app.windowMessages.sendMessage(window, window_message::kCommand, dialog_result::kCancel, 0);
    };
    fetcher->setAuthListener(&user);
    ByteBuffer reply;
    EXPECT_EQ(fetch(reply), qrtp::kCancelled);
    // An empty answer tells the Access Point.
    EXPECT_TRUE(ap->received().waitForRecord(
        [](const testap::ReceivedRecord& r) {
            return r.record.type == QRTP_RECORD_AUTH_CHALLENGE && r.record.payload.empty();
        },
        kWaitMs));
}

// The engine reads nothing while the prompt is open, yet sees the end: the fetch fails with the
// connection's error at once (the clock does not move here), and its prompt is cancelled.
TEST_F(LoginDuringFetch, ConnectionEndingDuringThePromptFailsTheFetchAndCancelsThePrompt) {
    for (const bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset" : "closed");
        PromptingUser user(app, false);
        user.whenShown = [&] {
            for (const Reference<testap::ApConnection>& connection : ap->connections())
                reset ? connection->abort() : connection->close();
        };
        fetcher->setAuthListener(&user);
        ByteBuffer reply;
        const std::optional<uint32_t> code = fetch(reply);
        ASSERT_TRUE(code.has_value());
        EXPECT_TRUE(*code == qrtp::kServerClosed || *code == qrtp::kConnectionError) << *code;
        waitForPromptsToEnd();
        // Under the user's lock, after the prompt's thread has left it: the user may go then.
        EXPECT_TRUE(user.wasCancelled());
        fetcher->setAuthListener(nullptr);
    }
}

// Keeps the dispatcher busy until the test lets it go.
class BusyDispatcher : public MultiReferencedObject {
public:
    static void handle(Reference<MultiReferencedObject>* message) {
        static_cast<BusyDispatcher*>(message->get())->go.wait(kWaitMs);
    }
    Semaphore go{0};
};

TEST_F(LoginDuringFetch, ALoginFormWhoseConnectionEndedBeforeItsTurnShowsNoPrompt) {
    PromptingUser user(app, false);
    fetcher->setAuthListener(&user);
    Reference<BusyDispatcher> busy(new BusyDispatcher);
    usercomm::UserCommunication::post(busy, BusyDispatcher::handle);
    ap->script().setHook(QRTP_RECORD_CONFIG_REQUEST,
                         [](testap::ApConnection& connection, uint16_t channel, const Bytes&) {
                             connection.auth().sendAuthRequest(channel, 0, {{"pw", "Password"}});
                             connection.close();
                         });
    ByteBuffer reply;
    const std::optional<uint32_t> code = fetch(reply);
    ASSERT_TRUE(code.has_value());
    EXPECT_TRUE(*code == qrtp::kServerClosed || *code == qrtp::kConnectionError) << *code;
    busy->go.post(); // the form's turn comes now
    waitForPromptsToEnd();
    EXPECT_EQ(user.prompts.load(), 0);
}

TEST_F(LoginDuringFetch, PromptOpenPastTheDeadlineIsCancelled) {
    PromptingUser user(app, false);
    user.whenShown = [] { fetchtest::fakeClock().advanceSeconds(181); };
    fetcher->setAuthListener(&user);
    ByteBuffer reply;
    EXPECT_EQ(fetch(reply), session::kFetchTimeout);
    EXPECT_TRUE(user.wasCancelled());
}

TEST_F(LoginDuringFetch, ApplicationClosingDuringThePromptEndsTheLoad) {
    FakeLoadConfigProgress progress;
    fetcher = new ConfigurationFetcher(&app, &progress);
    fetcher->setPromptPollInterval(20);
    PromptingUser user(app, false);
    user.whenShown = [&] { app.windowMessages.postMessage(app.mainWindow, window_message::kClose, 0, 0); };
    fetcher->setAuthListener(&user);
    ByteBuffer reply;
    EXPECT_EQ(fetch(reply), 0u);
    EXPECT_TRUE(user.wasCancelled());
    EXPECT_TRUE(progress.wasDeactivated());
    EXPECT_TRUE(hasMessage(app.windowMessages.sent(), FakeLoadConfigProgress::kHandle,
                           window_message::kCommand, dialog_result::kOk));
    EXPECT_TRUE(hasMessage(app.windowMessages.dispatched(), app.mainWindow, window_message::kClose));
}

// ---- log-off after a failure

struct LogoffCase {
    const char* name;
    bool hubListens; // the hub is the fetcher's login listener
    bool configurationLoaded;
    size_t logoffs;
};

void PrintTo(const LogoffCase& logoffCase, std::ostream* out) {
    *out << logoffCase.name;
}

class LogoffAfterFailure : public FetcherToTestAp, public testing::WithParamInterface<LogoffCase> {};

TEST_P(LogoffAfterFailure, OnlyWhenNoConfigurationOfTheAccessPointIsLoaded) {
    ProxyClientServices services;
    services.app = &app;
    ProxyClient client(services);
    PromptingUser user(app, true);
    if (GetParam().configurationLoaded)
        ProxyClientTestAccess::addServerEntry(client, kHost, port);
    fetcher->setAuthListener(GetParam().hubListens ? static_cast<AuthListener*>(&client) : &user);
    EXPECT_EQ(fetchAgainstAlert(1000000), 1000000u);
    // The log-off is queued before the channel's CLOSE: once that is in, so is any log-off.
    EXPECT_TRUE(waitForRequestClose());
    EXPECT_EQ(receivedOfType(QRTP_RECORD_LOGOFF).size(), GetParam().logoffs);
    fetcher->setAuthListener(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Listeners, LogoffAfterFailure,
                         testing::Values(LogoffCase{"NoConfiguration", true, false, 1},
                                         LogoffCase{"Configuration", true, true, 0},
                                         LogoffCase{"NotTheHub", false, false, 0}),
                         [](const testing::TestParamInfo<LogoffCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
