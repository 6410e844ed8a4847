// test-label: net
// Loading configurations from the in-process test Access Point: one load at a time, the proxy and
// the catalogue once per run, the empty document, the fallback configuration, the application
// closing during a login prompt, the session kept for the loader, cookies.
#include "base/ezo/EzoMessageCatalog.h"
#include "base/ezo/ResourceStrings.h"
#include "fixtures/fakes/ProxyClientTestAccess.h"
#include "fixtures/log/RecordedLogLines.h"
#include "session/SessionErrors.h"
#include "session/support/ProxyClientLoadTestSupport.h"
#include "testap/login/ApLoginStep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <thread>
#include <utility>
#include <vector>

namespace {

using loadtest::kHost;
using loadtest::LoadToTestAp;
using Progress = std::vector<std::pair<int, std::string>>;

// Two codes the driver copy can give in the tests below. The first sends the load on to the
// document's fallback name, the second ends the load with itself as the error, although the two
// numbers are neighbours.
constexpr uint32_t kDriverInstallFailed = 5030050;
constexpr uint32_t kNotRetried = 5030049;

// Percentage and text have to match in the same update. Where in the list the pair stands, and how
// often, is not looked at, so a test that cares about the order compares the list itself.
bool shows(const Progress& updates, int percent, unsigned text) {
    return std::find(updates.begin(), updates.end(), std::make_pair(percent, FormatResourceString(text))) !=
           updates.end();
}

// The handle picks the configuration and the name is then checked on that one. The right name
// under another handle gives false, and so does a handle that is not in the client's list.
bool isLoaded(ProxyClient& client, uint32_t handle, const std::string& name) {
    for (const CountedPtr<ConfigCache>& config : ProxyClientTestAccess::configurations(client))
        if (config->handle == handle)
            return config->name == name;
    return false;
}

using Load = LoadToTestAp;

// Follows one successful load from outside: the requests the Access Point saw, the catalogue entry
// it left behind, the updates its window showed, and the tooltips of the tray icon.
TEST_F(Load, FetchesAndBuildsTheConfiguration) {
    const uint32_t handle = load("corp");
    EXPECT_NE(handle, 0u);
    EXPECT_TRUE(isLoaded(*client, handle, "corp"));
    // The whole list is compared, so a second request for the same configuration would fail the
    // test as well.
    EXPECT_EQ(requested(testap::record::kConfigRequest), std::vector<std::string>{"corp"});
    EXPECT_TRUE(EzoMessageCatalog::instance().contains(loadtest::kCatalogueCode));
    ASSERT_EQ(closedWindows.size(), 1u);
    EXPECT_TRUE(closedWindows[0].deactivated);
    const Progress updates = closedWindows[0].updates;
    // Stops the test before begin() + 3 could run past the end of a shorter list. Updates after
    // the third are not pinned down.
    ASSERT_GE(updates.size(), 3u);
    EXPECT_EQ(Progress(updates.begin(), updates.begin() + 3), (Progress{{10, FormatResourceString(48054)},
                                                                        {15, FormatResourceString(48055)},
                                                                        {20, FormatResourceString(48056)}}));
    EXPECT_EQ(app.desktopDialogs.records().front().parent, 0u); // the window has no parent
    // The client gives up its pointer to the window once the load is over; a pointer kept here
    // would refer to a window that has been closed.
    EXPECT_EQ(ProxyClientTestAccess::progressDialog(*client), nullptr);
    // The tooltip while the proxy is detected, then idle again.
    const std::vector<std::string> tooltips = app.trayIcon.tooltipsSet();
    const auto detecting =
        std::find(tooltips.begin(), tooltips.end(), "Ambrel - " + FormatResourceString(48062));
    ASSERT_NE(detecting, tooltips.end());
    // The search starts at the detecting tooltip, not at the beginning, so an idle tooltip that
    // was set earlier does not count. The assertion before it makes sure there is such a starting
    // point.
    EXPECT_NE(std::find(detecting, tooltips.end(), "Ambrel - " + FormatResourceString(48058)),
              tooltips.end());
}

// Two loads in one run. Proxy detection and the catalogue file are expected once in total, the
// configuration request once for each name and in the order of the loads.
TEST_F(Load, ProxyAndCatalogueOncePerRun) {
    ASSERT_NE(load("corp"), 0u);
    ASSERT_NE(load("lab"), 0u);
    EXPECT_EQ(proxyDetections.load(), 1);
    EXPECT_EQ(requested(testap::record::kFileRequest), std::vector<std::string>{"/zo/client.ezo"});
    EXPECT_EQ(requested(testap::record::kConfigRequest), (std::vector<std::string>{"corp", "lab"}));
    // The second load's window shows neither step.
    ASSERT_EQ(closedWindows.size(), 2u);
    // The first window of the list belongs to "corp". This one belongs to "lab" and is expected to
    // show the step at 20 percent without those at 10 and 15.
    const Progress second = closedWindows[1].updates;
    EXPECT_FALSE(shows(second, 10, 48054));
    EXPECT_FALSE(shows(second, 15, 48055));
    EXPECT_TRUE(shows(second, 20, 48056));
}

// A failed catalogue fetch must not use up the one fetch per run. The first load ends before it
// asks for a configuration, and once the file is back the second load fetches it, which makes two
// file requests: one that failed and one that worked.
TEST_F(Load, FailedCatalogueIsAskedForAgain) {
    std::filesystem::remove(folder / "client.ezo");
    // Any error will do here; which code a missing catalogue gives is left open.
    EXPECT_NE(loadError("corp"), std::nullopt);
    EXPECT_TRUE(requested(testap::record::kConfigRequest).empty());
    writeCatalogue();
    EXPECT_EQ(loadError("corp"), std::nullopt);
    EXPECT_EQ(requested(testap::record::kFileRequest).size(), 2u);
}

TEST_F(Load, EmptyDocumentFails) {
    RecordedLogLines log;
    writeDocument("empty", "");
    // A document without content is an error of its own, different from kConfigurationNotFound,
    // which a name the Access Point does not have gives in the Fallback cases.
    EXPECT_EQ(loadError("empty"), session::kConfigurationEmpty);
    EXPECT_TRUE(log.has(3, "Load configuration failed. Probably probex scan detected rules no matched with "
                           "server settings"));
    EXPECT_TRUE(lastClosedWindow().deactivated);
    // The load is over: the next one runs.
    EXPECT_EQ(loadError("corp"), std::nullopt);
}

// Forces a real overlap of two loads on one client. One thread is held inside the proxy detection
// until the other has come back refused, so the result does not depend on how the threads happen
// to be scheduled.
TEST_F(Load, TwoLoadsAtOnceOneIsRefused) {
    // With no update server configured, a load fills in the address of the Access Point. Setting
    // one beforehand keeps both threads from writing to the shared string.
    updateServer = "updates.example"; // read, never written, by both threads
    // The first load to reach the proxy detection holds there until the other one has ended.
    std::mutex mutex;
    std::condition_variable changed;
    int ended = 0;
    // Runs on the thread of the load that got in. That load cannot count itself as ended while it
    // is held here, so the condition is met by the other thread returning from loadError.
    whileDetecting = [&] {
        std::unique_lock<std::mutex> guard(mutex);
        // The wait is bounded: if the second load were let in too, the test would fail after
        // kWaitMs instead of hanging.
        EXPECT_TRUE(
            changed.wait_for(guard, std::chrono::milliseconds(loadtest::kWaitMs), [&] { return ended > 0; }));
    };
    // Each thread writes to its own element and the test reads them after the joins, so the two
    // vectors need no lock.
    std::vector<std::optional<uint32_t>> errors(2);
    std::vector<uint32_t> handles(2, 0);
    std::vector<std::thread> loads;
    for (size_t i = 0; i < 2; ++i)
        loads.emplace_back([&, i] {
            // The index is captured by value because the loop goes on changing it while the
            // threads run.
            errors[i] = loadError(i == 0 ? "corp" : "lab", &handles[i]);
            // The lock is taken after loadError has returned. Counting under it keeps the
            // notification from falling between the waiting thread's look at the counter and its
            // going to sleep.
            std::lock_guard<std::mutex> guard(mutex);
            ++ended;
            changed.notify_all();
        });
    for (std::thread& thread : loads)
        thread.join();
    // Either name may win, so the checks count outcomes instead of tying them to a thread: one
    // refusal, one success, and one handle left at 0 by the refused load.
    EXPECT_EQ(std::count(errors.begin(), errors.end(), std::optional<uint32_t>(session::kLoadRunning)), 1);
    EXPECT_EQ(std::count(errors.begin(), errors.end(), std::nullopt), 1);
    EXPECT_EQ(std::count(handles.begin(), handles.end(), 0u), 1);
    EXPECT_EQ(proxyDetections.load(), 1);
    const std::vector<FakeDesktopDialogs::Record> made = app.desktopDialogs.records();
    // A refused load must be turned away before it makes a window, so a single progress window
    // exists for the two calls.
    EXPECT_EQ(std::count_if(made.begin(), made.end(), [](const auto& r) { return r.kind == "progress"; }), 1);
}

TEST_F(Load, CookiesAreStoredForTheAccessPoint) {
    ASSERT_NE(load("corp", true, "ZOSID=abc"), 0u);
    // Looks for the cookie inside the string, so other cookies stored for the same host would not
    // disturb the test.
    EXPECT_NE(QRTPTunnel::getCookies(kHost).find("ZOSID=abc"), std::string::npos);
}

TEST_F(Load, ApplicationClosingDuringTheLoginPromptEndsTheLoadWithoutError) {
    // Puts a login step in front of the answer to the next configuration request, which makes the
    // client prompt in the middle of a load.
    script->loginBeforeNext(testap::record::kConfigRequest, {testap::ApConfigService::defaultLogin()});
    // While the prompt is up, the main window is sent its close message. The prompt then ends as
    // cancelled, so the load sees a cancelled login together with an application that is closing.
    app.desktopDialogs.onAuth = [this](FakeDesktopDialogs::AuthForm&) {
        showPromptUntilCancelled(
            [this] { app.windowMessages.postMessage(app.mainWindow, window_message::kClose, 0, 0); });
        return dialog_result::kCancel;
    };
    // This end is told apart from both others: the value is not 0 and belongs to no configuration,
    // as the empty list below shows, and the user gets no alert.
    EXPECT_EQ(load("corp"), 0xFFFFFFFFu);
    EXPECT_TRUE(lastClosedWindow().deactivated);
    EXPECT_TRUE(app.alerts().empty());
    EXPECT_TRUE(ProxyClientTestAccess::configurations(*client).empty());
    // No load is left running.
    app.desktopDialogs.onAuth = nullptr;
    // If the aborted load had left its mark, this one would end with kLoadRunning.
    EXPECT_EQ(loadError("lab"), std::nullopt);
}

struct SessionCase {
    const char* name;
    bool fromUserInterface;
    bool logsOffOnUnload;
};

// GoogleTest finds this function by the argument's type and prints the case name where it would
// otherwise dump the bytes of the struct.
void PrintTo(const SessionCase& c, std::ostream* out) {
    *out << c.name;
}

class SessionOwner : public Load, public testing::WithParamInterface<SessionCase> {};

// The second argument of load says whether the user interface asked for the configuration. The
// answer is expected back as a flag on the server entry: set for the desktop application, clear
// for the loader, whose session is to outlive the unload.
TEST_P(SessionOwner, DecidesTheLogOffOnUnload) {
    ASSERT_NE(load("corp", GetParam().fromUserInterface), 0u);
    std::shared_ptr<ServerEntry> entry = ProxyClientTestAccess::findServerEntry(*client, kHost, port);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->has(ServerEntry::kLogOffOnUnload), GetParam().logsOffOnUnload);
}

INSTANTIATE_TEST_SUITE_P(Callers, SessionOwner,
                         testing::Values(SessionCase{"DesktopApplication", true, true},
                                         SessionCase{"Loader", false, false}),
                         [](const testing::TestParamInfo<SessionCase>& info) {
                             // Becomes part of the test's name, so the names must differ within
                             // the suite and consist of letters, digits and underscores.
                             return std::string(info.param.name);
                         });

// ---- the fallback configuration

struct FallbackCase {
    const char* name;
    uint32_t failure;              // what the driver copy gives
    // The name to try next, or nullptr in the case without one.
    const char* fallback;          // the document's fallback attribute
    std::optional<uint32_t> error; // the load's
    // The names expected at the Access Point, in order. A second entry means that the fallback was
    // tried; the test derives the expected pause and progress text from that.
    std::vector<std::string> requests;
};

void PrintTo(const FallbackCase& c, std::ostream* out) {
    *out << c.name;
}

class Fallback : public Load, public testing::WithParamInterface<FallbackCase> {};

// The driver copy is made to fail while "dyn" is being set up. Depending on the code and the
// fallback name, the load either ends there or pauses, shows the fallback step and asks for the
// second name.
TEST_P(Fallback, IsTriedOnceAfterALocalSetUpFailure) {
    const FallbackCase& c = GetParam();
    installer.copyResult = static_cast<int>(c.failure);
    writeDocument("dyn", loadtest::dynamicDocument(c.fallback));
    uint32_t handle = 0;
    EXPECT_EQ(loadError("dyn", &handle), c.error);
    EXPECT_EQ(requested(testap::record::kConfigRequest), c.requests);
    const bool retried = c.requests.size() > 1;
    // One pause of 1000 before the second attempt and none without it. Comparing the whole list
    // also rules out a further round.
    EXPECT_EQ(pauses, retried ? std::vector<uint32_t>{1000} : std::vector<uint32_t>{});
    EXPECT_EQ(shows(lastClosedWindow().updates, 5, 48057), retried);
    if (!c.error) {
        // On success the handle must belong to the name asked for last: with the requests "dyn"
        // and "corp" it is "corp" that is loaded, not the document that failed.
        EXPECT_TRUE(isLoaded(*client, handle, c.requests.back()));
    }
}

// In the last case "dyn" fails with 5030050, "missing" is asked for and not found, and the load
// reports kConfigurationNotFound. The error of the second attempt replaces that of the first, and
// no third request follows.
INSTANTIATE_TEST_SUITE_P(
    Codes, Fallback,
    testing::Values(
        FallbackCase{"DriverInstallFailure", kDriverInstallFailed, "corp", std::nullopt, {"dyn", "corp"}},
        FallbackCase{"OtherFailure", kNotRetried, "corp", kNotRetried, {"dyn"}},
        FallbackCase{"NoFallbackName", kDriverInstallFailed, nullptr, kDriverInstallFailed, {"dyn"}},
        FallbackCase{"FallbackFailsToo",
                     kDriverInstallFailed,
                     "missing",
                     session::kConfigurationNotFound,
                     {"dyn", "missing"}}),
    [](const testing::TestParamInfo<FallbackCase>& info) { return std::string(info.param.name); });

} // namespace
