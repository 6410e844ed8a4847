// test-label: unit
// The application object in-process on the headless back-end, with a recording main dialog: which
// links go to be loaded, the relaunch, the automatic connection, the second copy, the idle marker
// and the order of the shut-down.
#include "app/api/AmbrelRegistry.h"
#include "app/application/Ambrel.h"
#include "app/application/IdleMarker.h"
#include "app/dialogs/DlgAlert.h"
#include "app/main/SettingsNotices.h"
#include "app/settings/AmbrelSettings.h"
#include "app/settings/PrivateDesktopHome.h"
#include "app/support/HeadlessDialogTest.h"
#include "app/update/StartupUpdateCheck.h"
#include "base/log/Logger.h"
#include "base/system/RegistryUtilities.h"
#include "platform/files/Paths.h"
#include "platform/net/EventWaker.h"
#include "platform/registry/Registry.h"
#include "session/SessionErrors.h"

#include "fixtures/log/RecordedLogLines.h"
#include "fixtures/process/StandInPkexec.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace platform::ui;

namespace {

// What the recording main dialog saw, shared with the test (the dialog itself goes at exit).
struct MainDialogRecord {
    // Names of the virtual calls in the order they came. loadLinks leaves no name here, so a run
    // with links still reads "create", "startupActions"; what it was given goes into the fields
    // below.
    std::vector<std::string> calls;
    std::vector<std::string> loadedConfigurations;
    std::string exceptAddresses;
    bool quitWhenNoneLoads = false;
    // Sampled inside destroyWindow, because a look at the window system after ExitInstance could
    // not tell whether closing mode began before the window went or after.
    bool closingAtShutDown = false;
    // A made-up handle that a test can recognise when the application passes it on. The settings
    // notices test puts a real window here, since messages have to arrive there.
    WindowHandle window = 0x77;
};

// Stands in for the main window: it shows nothing and writes each step it is asked for into the
// test's record. It holds both the record and the window system by reference, so they must outlive
// it; as members of the fixture they do.
class RecordingMainDialog : public MainDialog {
public:
    RecordingMainDialog(MainDialogRecord& record, WindowSystem& system) : record(record), system(system) {}
    bool create() override {
        record.calls.push_back("create");
        return true;
    }
    WindowHandle windowHandle() override { return record.window; }
    void startupActions() override { record.calls.push_back("startupActions"); }
    void autoConnect() override { record.calls.push_back("autoConnect"); }
    // Keeps just the configuration name of each link, which is enough to check which links got
    // through and in what order.
    void loadLinks(std::vector<Link> links, std::string exceptAddresses, bool quitWhenNoneLoads) override {
        for (const Link& link : links)
            record.loadedConfigurations.push_back(link.conf);
        record.exceptAddresses = exceptAddresses;
        record.quitWhenNoneLoads = quitWhenNoneLoads;
    }
    void getAccessPoints(std::list<std::string>& out) override { out.push_back("ap.example"); }
    void destroyWindow() override {
        record.closingAtShutDown = system.closing();
        record.calls.push_back("destroyWindow");
    }

private:
    MainDialogRecord& record;
    WindowSystem& system;
};

// Builds applications whose outside effects (main dialog, elevation, hand-over, update check) are
// replaced by recorders. A test sets the fields at the end of the class to choose the answers,
// runs InitInstance and then reads what was recorded.
class AmbrelStartupTest : public HeadlessDialogTest {
protected:
    // Puts the program name in front, as in argv, so that tests list just the real arguments. The
    // services capture the fixture and read its fields when they are called, so an answer may
    // still be changed after make; realElevation alone is read here and must be set before.
    std::unique_ptr<Ambrel> make(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "ambrel");
        Ambrel::Services services;
        // Each application made in a test writes to the same record. Tests with several copies or
        // rows therefore clear record.calls in between, or they would see the steps of an earlier
        // one.
        services.makeMainDialog = [this](Ambrel&, const MainDialog::Options&) {
            return std::make_unique<RecordingMainDialog>(record, system);
        };
        // The process never counts as elevated already; elevationType alone decides whether a
        // relaunch is tried.
        services.elevationIdentity = [this] {
            ElevationIdentity identity;
            identity.elevated = false;
            identity.type = elevationType;
            return identity;
        };
        if (!realElevation)
            services.runElevated = [this](const std::string& program,
                                          const std::vector<std::string>& arguments, uint32_t& error,
                                          std::string&) {
                // One flat list: the program comes first and its arguments follow, so a test skips
                // the first element to compare the arguments.
                relaunched.push_back(program);
                relaunched.insert(relaunched.end(), arguments.begin(), arguments.end());
                error = relaunchError;
                return relaunchError == 0;
            };
        // Notes the link before handOver runs, so a link that is refused or cancelled still shows
        // in handedOver. A result of 0 means that the running copy took it.
        services.sendLinkToRunningInstance = [this](const Link& link, const platform::EventWaker& cancel) {
            handedOver.push_back(link.conf);
            return handOver ? handOver(cancel) : 0;
        };
        services.checkForUpdates = [this](WindowSystem&, const StartupUpdateCheck::Request& request) {
            updateChecks.push_back(request);
            // A copy of the calls made so far, which fixes the place of the check within the
            // start-up: later calls do not change it.
            callsAtCheck = record.calls;
            return exitForUpdate;
        };
        return std::make_unique<Ambrel>(system, std::move(arguments), std::move(services));
    }

    MainDialogRecord record;
    platform::ElevationType elevationType = platform::ElevationType::Default;
    uint32_t relaunchError = 0;
    bool realElevation = false; // the program's own relaunch through pkexec
    std::vector<std::string> relaunched;
    std::vector<std::string> handedOver;
    std::function<int(const platform::EventWaker& cancel)> handOver; // the outcome; 0 when empty
    std::vector<StartupUpdateCheck::Request> updateChecks;
    std::vector<std::string> callsAtCheck; // what the main dialog had done when the check ran
    bool exitForUpdate = false;
};

// Cancelling both confirmations does not make InitInstance fail. It returns true with the main
// dialog created, and the end comes through the loop, whose result is the exit code for "none
// loaded".
TEST_F(AmbrelStartupTest, RefusedLinksAreNotLoadedAndWhenNoneLoadedTheLoopEnds) {
    backend.answerMessageBoxes([](const MessageBoxRequest&) { return IDCANCEL; });
    std::unique_ptr<Ambrel> app = make({"qrtp://ap.example/one", "qrtp://ap.example/two"});

    ASSERT_TRUE(app->InitInstance());

    EXPECT_EQ(record.calls, (std::vector<std::string>{"create", "startupActions"}));
    EXPECT_TRUE(record.loadedConfigurations.empty());
    EXPECT_EQ(backend.messageBoxes().size(), 2u);
    // The quit is already requested when InitInstance returns, so the run() below needs no further
    // event to come back with its code.
    EXPECT_TRUE(system.quitRequested());
    EXPECT_EQ(system.run(), Link::kNoneLoadedExitCode);
}

// The two links differ in form: a qrtp link with the name right after the host, and an https link
// with a port and a longer path. Both come down to their last part, "one" and "two", in the order
// of the arguments.
TEST_F(AmbrelStartupTest, ConfirmedLinksLoadInCommandLineOrderAndTheLoopRuns) {
    backend.answerMessageBoxes([](const MessageBoxRequest&) { return IDOK; });
    std::unique_ptr<Ambrel> app =
        make({"qrtp://ap.example/one", "https://ap.example:8443/zo/client/conf/two"});

    ASSERT_TRUE(app->InitInstance());

    EXPECT_EQ(record.loadedConfigurations, (std::vector<std::string>{"one", "two"}));
    EXPECT_FALSE(system.quitRequested());
    EXPECT_EQ(app->getMainWindowHandle(), WindowHandle{0x77});
    std::list<std::string> accessPoints;
    app->getAccessPoints(accessPoints);
    EXPECT_EQ(accessPoints, std::list<std::string>{"ap.example"});
}

// Lowers the soft limit first, so that the raise can be seen even where both limits were equal.
// With a hard limit of 4096, the soft one goes to 256 and must be 4096 after InitInstance. The
// hard limit stays untouched, as an ordinary process could not raise it again.
TEST_F(AmbrelStartupTest, TheSoftDescriptorLimitIsRaisedToTheHardLimit) {
    rlimit files{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
    rlimit low = files;
    // The smaller of the two, because setrlimit refuses a soft limit above the hard one.
    low.rlim_cur = std::min<rlim_t>(256, files.rlim_max);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    std::unique_ptr<Ambrel> app = make({});
    ASSERT_TRUE(app->InitInstance());
    rlimit after{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &after), 0);
    EXPECT_EQ(after.rlim_cur, files.rlim_max);
}

// InitInstance alone must not make the marker; it appears during the idle rounds and ExitInstance
// removes it. The test leaves open which of the five rounds makes it.
TEST_F(AmbrelStartupTest, TheIdleMarkerIsMadeOnceAndGoesAtExit) {
    std::unique_ptr<Ambrel> app = make({});
    ASSERT_TRUE(app->InitInstance());
    const std::filesystem::path marker =
        std::filesystem::path(platform::Paths::privateTempFolder()) / IdleMarker::kName;
    EXPECT_FALSE(std::filesystem::exists(marker));

    for (long count = 0; count < 5; ++count)
        EXPECT_FALSE(app->OnIdle(count));
    EXPECT_TRUE(std::filesystem::is_regular_file(marker));

    EXPECT_EQ(app->ExitInstance(), 0);
    EXPECT_FALSE(std::filesystem::exists(marker));
}

// Closing mode has to be on before the main dialog is destroyed. The dialog samples it in
// destroyWindow, and the checks after that show that it stays on.
TEST_F(AmbrelStartupTest, ExitShutsTheMainDialogDownInClosingMode) {
    std::unique_ptr<Ambrel> app = make({});
    ASSERT_TRUE(app->InitInstance());
    EXPECT_FALSE(app->isClosing());

    EXPECT_EQ(app->ExitInstance(), 0);

    EXPECT_EQ(record.calls, (std::vector<std::string>{"create", "startupActions", "destroyWindow"}));
    EXPECT_TRUE(record.closingAtShutDown);
    EXPECT_TRUE(app->isClosing()) << "the session controller declines logins from here on";
    EXPECT_TRUE(system.closing());
}

// The first application stays alive throughout, so that each second one finds a running copy.
// Refusing the links is no failure here: the exit code is 0 for both answers, unlike in a first
// copy, where refusing them all gives kNoneLoadedExitCode.
TEST_F(AmbrelStartupTest, ASecondCopyHandsOverOnlyConfirmedLinksAndEnds) {
    std::unique_ptr<Ambrel> first = make({});
    ASSERT_TRUE(first->InitInstance());

    for (const int answer : {IDOK, IDCANCEL}) {
        handedOver.clear();
        // Drops the first copy's own start-up calls (and those of the row before), so that an
        // empty list speaks for the second copy alone.
        record.calls.clear();
        backend.answerMessageBoxes([answer](const MessageBoxRequest&) { return answer; });
        std::unique_ptr<Ambrel> second = make({"qrtp://ap.example/one", "qrtp://ap.example/two"});

        EXPECT_FALSE(second->InitInstance());

        EXPECT_EQ(second->exitCode(), 0);
        const std::vector<std::string> confirmed{"one", "two"};
        EXPECT_EQ(handedOver, answer == IDOK ? confirmed : std::vector<std::string>());
        EXPECT_TRUE(record.calls.empty()) << "no main window in the second copy";
    }
}

// Without a display the terminal line is all: an alert there would be cancelled unseen and only
// repeat it. With one, the alert shows too (AmbrelDisplayPeer).
TEST_F(AmbrelStartupTest, ASecondCopyWhoseLinkWasNotTakenSaysSoOnceAndEndsWithAFailure) {
    std::unique_ptr<Ambrel> first = make({});
    ASSERT_TRUE(first->InitInstance());
    handOver = [](const platform::EventWaker&) { return static_cast<int>(session::kLinkNoAck); };
    // "-dontwarnonlink" skips the confirmation, so the link goes straight to the hand-over and the
    // check for no opened dialogs is not upset by a question.
    std::unique_ptr<Ambrel> second = make({"-dontwarnonlink", "qrtp://ap.example/one"});

    // The capture spans InitInstance alone, and the whole text is compared below, so a second
    // message or a repeated line would fail the test.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(second->InitInstance());
    const std::string said = testing::internal::GetCapturedStderr();

    EXPECT_EQ(second->exitCode(), Link::kNoneLoadedExitCode);
    EXPECT_EQ(handedOver, std::vector<std::string>{"one"});
    // The link names no port; the 443 in the message is the one filled in for it.
    EXPECT_EQ(said,
              "ambrel: the running instance did not take the link to \"one\" on ap.example:443: 5040010 "
              "Could not communicate with application\n");
    EXPECT_TRUE(backend.dialogsOpened().empty());
}

// The hand-over blocks on its waker while a second thread ends the session. The outcome tells the
// two ways out apart: a wake gives kLinkNoReply and thus the failure code expected below, while a
// wait that ran its full 60 seconds would give 0 and fail the check.
TEST_F(AmbrelStartupTest, TheEndOfTheSessionEndsTheWaitOfAHandOverAtOnce) {
    std::unique_ptr<Ambrel> first = make({});
    ASSERT_TRUE(first->InitInstance());
    std::unique_ptr<Ambrel> second = make({"-dontwarnonlink", "qrtp://ap.example/one"});
    std::promise<void> waiting;
    handOver = [&waiting](const platform::EventWaker& cancel) {
        // Lets the other thread go on only once the hand-over has begun, so that endSession falls
        // into the wait and not before it.
        waiting.set_value();
        return cancel.wait(60000) ? static_cast<int>(session::kLinkNoReply) : 0;
    };
    std::thread ender([&waiting, &second] {
        waiting.get_future().wait();
        second->endSession();
    });

    EXPECT_FALSE(second->InitInstance());
    // Joined before the exit code is read and before "second" goes, as the thread uses both.
    ender.join();

    EXPECT_EQ(second->exitCode(), Link::kNoneLoadedExitCode);
    EXPECT_TRUE(backend.dialogsOpened().empty()) << "nothing is shown to a program that is asked to end";
}

// A relaunch that worked (0) ends this copy, and so does error 1223 although the launch failed;
// after error 2 this copy carries on by itself. The blanks in the log file's folder and in "x y"
// show that arguments are passed on as separate strings and not split again.
TEST_F(AmbrelStartupTest, ALimitedAdministratorRelaunchesWithEveryArgumentWhole) {
    elevationType = platform::ElevationType::Limited;
    const struct {
        uint32_t error;
        bool goesOn;
    } cases[] = {{0, false}, {1223, false}, {2, true}};
    for (const auto& entry : cases) {
        relaunched.clear();
        record.calls.clear();
        relaunchError = entry.error;
        // A log file below the test's own folder, its name with a blank, as the user may give one.
        const std::string logFile = platform::Paths::root() + "/a folder/log.txt";
        std::unique_ptr<Ambrel> app = make({"-log-file", logFile, "qrtp://ap.example/x y"});

        EXPECT_EQ(app->InitInstance(), entry.goesOn) << entry.error;

        // The program, the three arguments given and the added "-noelevate" make five. It is an
        // ASSERT because the next line steps over the first element, which an empty list would not
        // have.
        ASSERT_EQ(relaunched.size(), 5u) << entry.error;
        EXPECT_EQ(std::vector<std::string>(relaunched.begin() + 1, relaunched.end()),
                  (std::vector<std::string>{"-log-file", logFile, "qrtp://ap.example/x y", "-noelevate"}));
        // The relaunch is decided before the main dialog is created, so a copy that gives way
        // leaves no calls at all.
        EXPECT_EQ(record.calls.empty(), !entry.goesOn) << entry.error;
        app->ExitInstance();
    }
}

// The elevated copy is pkexec's, and pkexec is ours until it ends: it must still see its caller.
// Meanwhile the loop goes on (the gate of the stand-in opens only from there). The row that goes on
// comes last.
TEST_F(AmbrelStartupTest, TheRelaunchWaitsForPkexecWithTheLoopRunning) {
    elevationType = platform::ElevationType::Limited;
    realElevation = true;
    StandInPkexec pkexec(std::string(std::getenv("AMBREL_ROOT")) + "/bin");
    pkexec.closeGate();
    const struct {
        StandInPkexec::Answer answer;
        bool goesOn;
    } cases[] = {{StandInPkexec::Answer::Grant, false},
                 {StandInPkexec::Answer::Dismiss, false},
                 {StandInPkexec::Answer::Refuse, true}};
    const std::string call = std::filesystem::read_symlink("/proc/self/exe").string() +
                             "\nqrtp://ap.example/x y\n-noelevate\n--\n";
    std::string calls;
    for (const auto& entry : cases) {
        record.calls.clear();
        pkexec.answer(entry.answer);
        // Posted before InitInstance but run only by the message loop. A start-up that blocked on
        // pkexec without running the loop would never open the gate.
        system.postTask([&pkexec] { pkexec.openGate(); });
        std::unique_ptr<Ambrel> app = make({"qrtp://ap.example/x y"});
        RecordedLogLines log;

        EXPECT_EQ(app->InitInstance(), entry.goesOn) << static_cast<int>(entry.answer);

        EXPECT_EQ(record.calls.empty(), !entry.goesOn) << static_cast<int>(entry.answer);
        // A dismissed request ends the copy without this error in the log; the refused one is
        // logged and the start goes on.
        EXPECT_EQ(log.has(LOG_LEVEL_ERROR, "Failed to relaunch"), entry.goesOn) << log.all();
        // Closing mode is for good, and the window system serves the next rows too.
        if (entry.goesOn)
            app->ExitInstance();
        // Each row has to reach pkexec exactly once with the same arguments, so the expected text
        // grows by one call per row.
        calls += call;
    }
    EXPECT_EQ(pkexec.calls(), calls);
    EXPECT_EQ(pkexec.refusals(), "");
}

// The type counts as well as the value: the string "1" and a binary value with the very bytes of
// the DWORD 1 do not connect. The last row repeats the first one's value and differs only by
// "-launcher".
TEST_F(AmbrelStartupTest, AutoConnectTakesANonZeroDwordAndNeverInLauncherMode) {
    const uint32_t one = 1;
    const uint32_t zero = 0;
    const struct {
        uint32_t type;
        const void* data;
        uint32_t size;
        bool launcher;
        bool connects;
    } cases[] = {
        {platform::REG_DWORD, &one, 4, false, true}, {platform::REG_DWORD, &zero, 4, false, false},
        {platform::REG_SZ, "1", 2, false, false},    {platform::REG_BINARY, &one, 4, false, false},
        {platform::REG_DWORD, &one, 4, true, false},
    };
    for (const auto& entry : cases) {
        platform::HKEY key = nullptr;
        ASSERT_EQ(platform::regCreateKey(platform::HKEY_CURRENT_USER, AmbrelRegistry::kKey, &key), 0);
        // Overwrites both type and data of the row before, so nothing has to be deleted between
        // rows.
        ASSERT_EQ(
            platform::regSetValue(key, AmbrelRegistry::kAutoConnect, entry.type, entry.data, entry.size), 0);
        platform::regCloseKey(key);
        record.calls.clear();
        std::unique_ptr<Ambrel> app =
            make(entry.launcher ? std::vector<std::string>{"-launcher"} : std::vector<std::string>{});

        ASSERT_TRUE(app->InitInstance());

        // Counts one name instead of comparing the list, which also holds the other start-up
        // calls.
        EXPECT_EQ(std::count(record.calls.begin(), record.calls.end(), "autoConnect"), entry.connects ? 1 : 0)
            << entry.type << " " << entry.launcher;
        app->ExitInstance();
    }
}

// "-exborrow" is the drive-mapping copy's: beside the running copy, with neither tray icon nor
// session controller, a link would never load and the program never end.
TEST_F(AmbrelStartupTest, ExternalBorrowWithoutADriveRequestLoadsNothingAndEnds) {
    std::unique_ptr<Ambrel> first = make({});
    ASSERT_TRUE(first->InitInstance());
    record.calls.clear();

    // The first round runs beside a running copy, the second without one, and the outcome must be
    // the same. The calls are cleared again after ExitInstance, as that adds a "destroyWindow" to
    // the shared record.
    for (const bool running : {true, false}) {
        if (!running) {
            first->ExitInstance();
            record.calls.clear();
        }
        std::unique_ptr<Ambrel> second = make({"-exborrow", "qrtp://ap.example/one"});
        testing::internal::CaptureStderr();
        EXPECT_FALSE(second->InitInstance());
        const std::string said = testing::internal::GetCapturedStderr();

        EXPECT_EQ(second->exitCode(), Link::kNoneLoadedExitCode);
        EXPECT_EQ(said, "ambrel: -exborrow is the drive-mapping copy's own option (with -mapdrive or "
                        "-unmapdrive); no link is loaded\n");
        // The link is not passed to the running copy either, even in the round that has one.
        EXPECT_TRUE(handedOver.empty());
        EXPECT_TRUE(record.calls.empty()) << "no main window";
        EXPECT_TRUE(record.loadedConfigurations.empty());
    }
}

// The update check is on unless the setting, "-noupdatecheck" or the restart after an update says
// otherwise; the service part runs in every case.
TEST_F(AmbrelStartupTest, TheUpdateCheckFollowsTheSettingAndTheCommandLine) {
    struct Case {
        std::vector<std::string> arguments;
        bool disabledSetting;
        bool updateCheck;
        bool launcher;
    };
    // The row with the setting comes last: it is written to the registry and no row takes it back,
    // so it would switch off the check in any row after it.
    const std::vector<Case> cases = {
        {{}, false, true, false},
        {{"-noupdatecheck"}, false, false, false},
        {{"-postupgrade2"}, false, false, false},
        {{"-launcher"}, false, true, true},
        {{}, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.empty() ? "none" : c.arguments[0]);
        if (c.disabledSetting) {
            ASSERT_EQ(writeRegistryDword(platform::HKEY_CURRENT_USER, AmbrelRegistry::kKey,
                                         AmbrelRegistry::kDisableAutoUpdate, 1),
                      0);
        }
        updateChecks.clear();
        record.calls.clear();
        std::unique_ptr<Ambrel> app = make(c.arguments);
        app->InitInstance();
        // Exactly one request in each row, also where the check is off: that travels as
        // updateCheck in the request, not as a missing call.
        ASSERT_EQ(updateChecks.size(), 1u);
        EXPECT_EQ(updateChecks[0].updateCheck, c.updateCheck);
        EXPECT_EQ(updateChecks[0].launcher, c.launcher);
        EXPECT_EQ(updateChecks[0].admin, app->adminLogonUser());
        // The check runs when the main dialog exists but before its start-up actions.
        EXPECT_EQ(callsAtCheck, std::vector<std::string>{"create"});
        app->ExitInstance();
    }
}

// When the service reports that an update has started, InitInstance returns false right after the
// check: the dialog has been created, but the link on the command line is not loaded.
TEST_F(AmbrelStartupTest, AnUpdateStartedEndsTheStartUp) {
    exitForUpdate = true;
    std::unique_ptr<Ambrel> app = make({"qrtp://ap.example/one"});
    EXPECT_FALSE(app->InitInstance());
    EXPECT_EQ(updateChecks.size(), 1u);
    EXPECT_EQ(record.calls, std::vector<std::string>{"create"}); // no start-up actions
    EXPECT_TRUE(record.loadedConfigurations.empty());
}

// What a synchronisation on another thread changes reaches the program's main window as messages.
TEST_F(AmbrelStartupTest, TheSettingsStoresNoticesGoToTheMainWindow) {
    PrivateDesktopHome desktop;
    struct Notices : WindowHandler {
        intptr_t handleMessage(Message& message) override {
            received.push_back(message.message);
            return 0;
        }
        std::vector<uint32_t> received;
    } main;
    // Set before InitInstance, so that the application finds a real window from the start.
    record.window = system.createWindow(main, "main");
    std::unique_ptr<Ambrel> app = make({});
    ASSERT_TRUE(app->InitInstance());
    // The application hands out its settings by a base type; the update calls below need the
    // concrete store.
    auto* settings = dynamic_cast<AmbrelSettings*>(&app->settings());
    ASSERT_NE(settings, nullptr);
    runBeside([settings] {
        settings->UpdatePrefences(GeneralSettings{}, {}, {});
        settings->UpdateLastSyncTime();
        settings->UpdateFavorites({});
    });
    // The notices are queued for the window, and this delivers them on the test's own thread, so
    // "received" needs no lock.
    system.processPending();
    EXPECT_EQ(main.received, (std::vector<uint32_t>{SettingsNotices::kPreferencesReceived,
                                                    SettingsNotices::kLastSyncTimeChanged,
                                                    SettingsNotices::kFavoritesChanged}));
    // The application goes first and the window after it, so that no notice is aimed at a
    // destroyed window.
    app->ExitInstance();
    system.destroyWindow(record.window);
}

} // namespace
