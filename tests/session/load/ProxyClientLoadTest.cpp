// test-label: unit race
// The steps of a load before anything is fetched: the update server, one load at a time, the
// progress window, the detected proxy; and which build errors allow the fallback configuration.
#include "base/ezo/ResourceStrings.h"
#include "fixtures/fakes/ProxyClientTestAccess.h"
#include "fixtures/log/RecordedLogLines.h"
#include "session/SessionErrors.h"
#include "session/load/LoadFallback.h"
#include "session/support/ProxyClientLoadFakes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using loadtest::LoadNeighbours;

// Comes back in the expected update server "ap.example:4433", so the two have to change together.
constexpr uint16_t kLoadPort = 4433;

// Compares the window, the message and wParam; other messages in the list, before or after, do not
// matter.
bool sent(const std::vector<WindowMessage>& messages, WindowHandle window, uint32_t message,
          uintptr_t wParam) {
    return std::any_of(messages.begin(), messages.end(), [&](const WindowMessage& m) {
        return m.window == window && m.message == message && m.wParam == wParam;
    });
}

// Every load here ends at the proxy detection, which gives a proxy without a port.
class LoadStart : public testing::Test, protected LoadNeighbours {
protected:
    void SetUp() override {
        detectedProxy = "proxy-without-port";
        makeClient();
    }
};

TEST_F(LoadStart, MalformedProxyFailsTheLoadAndClosesTheWindow) {
    EXPECT_EQ(loadError("corp", kLoadPort), session::kInvalidProxyFormat);
    ASSERT_EQ(closedWindows.size(), 1u);
    // The whole list is compared: the load got as far as the step at 10 percent and showed nothing
    // after it.
    EXPECT_EQ(closedWindows[0].updates,
              (std::vector<std::pair<int, std::string>>{{10, FormatResourceString(48054)}}));
    EXPECT_TRUE(closedWindows[0].deactivated);
    // The window is closed by sending it the command of its OK button.
    EXPECT_TRUE(sent(app.windowMessages.sent(), FakeLoadConfigProgress::kHandle, window_message::kCommand,
                     dialog_result::kOk));
    EXPECT_EQ(app.trayIcon.tooltipsSet(),
              std::vector<std::string>{"Ambrel - " + FormatResourceString(48062)});
    // The mark has to be cleared on the way out of a failed load too, or every later load of this
    // client would be refused.
    EXPECT_FALSE(ProxyClientTestAccess::loadRunning(*client));
    EXPECT_EQ(ProxyClientTestAccess::progressDialog(*client), nullptr);
}

TEST_F(LoadStart, WindowIsActiveAndSharedWhileTheLoadRuns) {
    bool active = false;
    LoadProgressView* shared = nullptr;
    // Runs in the middle of the load, the one moment at which the shared window can be seen. Its
    // state is read here because the window is closed by the time loadError returns; afterwards
    // the pointer is just compared.
    whileDetecting = [&] {
        shared = ProxyClientTestAccess::progressDialog(*client);
        active = shared != nullptr && shared->isActive();
    };
    EXPECT_EQ(loadError("corp", kLoadPort), session::kInvalidProxyFormat);
    EXPECT_EQ(shared, app.desktopDialogs.lastProgressWindow());
    EXPECT_TRUE(active);
}

TEST_F(LoadStart, RefusedWhileAnotherLoadRuns) {
    RecordedLogLines log;
    // Setting the mark by hand takes the place of a second thread, so the refusal can be tested
    // without any timing.
    ProxyClientTestAccess::loadRunning(*client) = true;
    EXPECT_EQ(loadError("corp", kLoadPort), session::kLoadRunning);
    EXPECT_TRUE(log.has(4, "Load configuration is in progress."));
    // Nothing of the running load is touched.
    EXPECT_TRUE(ProxyClientTestAccess::loadRunning(*client));
    EXPECT_EQ(app.desktopDialogs.lastProgressWindow(), nullptr);
    EXPECT_EQ(proxyDetections.load(), 0);
    // A message sent here could reach the window of the load that is still running.
    EXPECT_TRUE(app.windowMessages.sent().empty());
}

struct UpdateServerCase {
    const char* name;
    std::string configured;
    std::string afterwards;
};

void PrintTo(const UpdateServerCase& c, std::ostream* out) {
    *out << c.name;
}

class UpdateServer : public LoadStart, public testing::WithParamInterface<UpdateServerCase> {};

// The load fails at the proxy detection and the address is there all the same, so it is filled in
// before that step. With none configured, host and port 4433 give "ap.example:4433"; a configured
// server stays as it is.
TEST_P(UpdateServer, IsTheAccessPointWhenNoneIsConfigured) {
    updateServer = GetParam().configured;
    EXPECT_EQ(loadError("corp", kLoadPort), session::kInvalidProxyFormat);
    EXPECT_EQ(updateServer, GetParam().afterwards);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateServer,
    testing::Values(UpdateServerCase{"NoneConfigured", "", "ap.example:4433"},
                    UpdateServerCase{"Configured", "updates.example", "updates.example"}),
    [](const testing::TestParamInfo<UpdateServerCase>& info) { return std::string(info.param.name); });

// The codes are picked at the edges, because the allowed ones do not form one range: 5030048 and
// 5030050 are allowed while 5030049 between them is not, and 5030101 and 5030102 are allowed
// between 5030100 and 5030103, which are not. Zero and a code far outside are refused too.
TEST(LoadFallback, OnlyLocalSetUpFailuresAllowIt) {
    const std::vector<std::pair<uint32_t, bool>> cases = {
        {5030047, false}, {5030048, true},  {5030049, false}, {5030050, true},  {5030056, true},
        {5030062, true},  {5030063, false}, {5030064, true},  {5030065, false}, {5030100, false},
        {5030101, true},  {5030102, true},  {5030103, false}, {5030123, false}, {5030124, true},
        {5030125, false}, {5030143, false}, {5030144, true},  {5030153, true},  {5030154, false},
        {0, false},       {666, false},
    };
    for (const auto& [code, allowed] : cases)
        EXPECT_EQ(allowsFallback(code), allowed) << code;
}

} // namespace
