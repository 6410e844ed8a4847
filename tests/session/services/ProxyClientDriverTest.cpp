// test-label: unit race
// Setting up the redirector driver: the image for the Windows version, installing, starting and
// opening its device, and the errors of each step.
#include "fixtures/fakes/FakeLoadConfigProgress.h"
#include "fixtures/fakes/ProxyClientTestAccess.h"
#include "fixtures/log/EzoCode.h"
#include "platform/system/OsInfo.h"
#include "session/support/SessionServicesFixture.h"

#include <vector>

namespace {

using servicestest::SessionServicesFixture;
using Calls = std::vector<std::string>;

// Starts from the host's real OsInfo and replaces only the major and minor version, so every other
// field keeps the value of the machine the test runs on.
platform::OsInfo windows(uint32_t major, uint32_t minor) {
    platform::OsInfo info = platform::systemOsInfo();
    info.version.majorVersion = major;
    info.version.minorVersion = minor;
    return info;
}

class DriverSetup : public SessionServicesFixture {
protected:
    // Pins version 6.2 for tests that don't choose their own, which is why the scripted cases
    // below expect image 103. The client is not made here, because each test first sets the fakes
    // it needs.
    void SetUp() override { platform::overrideOsInfo(windows(6, 2)); }
    void TearDown() override {
        // The client goes before the override is cleared, so its destruction still runs under the
        // version it was used with.
        client.reset();
        platform::clearOsInfoOverride();
    }
};

struct ImageCase {
    const char* name;
    uint32_t major;
    uint32_t minor;
    // The complete list of installer calls in order, so an extra call fails the case as much as a
    // missing one.
    Calls calls;
};

// No case lists start_driver: with the fixture's defaults the device opens right after the copy.
// Version 5.1 differs by more than its image number, since it also expects migrate_driver_version
// after the copy.
const ImageCase kImageCases[] = {
    {"Windows8", 6, 2, {"try_copy_driver 103"}},
    {"Windows7", 6, 1, {"try_copy_driver 102"}},
    {"WindowsXp", 5, 1, {"try_copy_driver 101", "migrate_driver_version"}},
};

class DriverImage : public DriverSetup, public testing::WithParamInterface<ImageCase> {};

TEST_P(DriverImage, FollowsTheWindowsVersion) {
    // Replaces the 6.2 from SetUp, and has to happen before setupDriver picks the image.
    platform::overrideOsInfo(windows(GetParam().major, GetParam().minor));
    makeClient();
    client->setupDriver(nullptr);
    EXPECT_EQ(installer.calls(), GetParam().calls);
    ASSERT_NE(ProxyClientTestAccess::driverController(*client), nullptr);
}

// The case name becomes part of the test's name, so it must be unique within the table and hold
// only characters GoogleTest accepts there.
INSTANTIATE_TEST_SUITE_P(ByVersion, DriverImage, testing::ValuesIn(kImageCases),
                         [](const auto& info) { return std::string(info.param.name); });

// One scripted installation: results of the installer's calls and when the device opens.
struct SetupCase {
    const char* name;
    bool opensAtFirst;
    // Matters together with opensAtFirst: an updated image while the device is already open ends
    // in 5030100, whereas with a closed device the set-up goes on to start_driver.
    bool updated;
    // A nonzero result ends the set-up with that same code, before any start or install.
    int copyResult;
    std::vector<int> startResults; // per start_driver call; the last one repeats
    int opensAfterStart;           // the device opens after this start_driver call (1-based); 0 never
    bool opensAfterInstall;
    // Not every nonzero value is fatal: after 5030040 the driver is removed and started again,
    // while 5030049 removes it and is then reported.
    uint32_t installError;
    uint32_t expectedCode; // 0: the set-up succeeds
    Calls calls;
};

// The rows follow the set-up step by step: copy, try the device, start, install, start again, with
// each row stopping where the device opens or an error ends it. In StartAfterInstall the first
// start gives 5030060, install_driver succeeds without opening the device, and the second start
// gives 0 and opens it, so the expected code is 0.
const SetupCase kSetupCases[] = {
    {"DeviceAlreadyOpen", true, false, 0, {0}, 0, false, 0, 0, {"try_copy_driver 103"}},
    {"UpdatedWhileTheOldDriverRuns", true, true, 0, {0}, 0, false, 0, 5030100, {"try_copy_driver 103"}},
    {"CopyFails", false, false, 5030102, {0}, 0, false, 0, 5030102, {"try_copy_driver 103"}},
    {"StartOpensTheDevice", false, true, 0, {0}, 1, false, 0, 0, {"try_copy_driver 103", "start_driver"}},
    {"InstallOpensTheDevice",
     false,
     false,
     0,
     {5030060},
     0,
     true,
     0,
     0,
     {"try_copy_driver 103", "start_driver", "install_driver 1"}},
    {"StartAfterInstall",
     false,
     false,
     0,
     {5030060, 0},
     2,
     false,
     0,
     0,
     {"try_copy_driver 103", "start_driver", "install_driver 1", "start_driver"}},
    {"AlreadyInstalledCarriesOn",
     false,
     false,
     0,
     {5030060, 0},
     2,
     false,
     5030040,
     0,
     {"try_copy_driver 103", "start_driver", "install_driver 1", "IsServiceRunning stop",
      "remove_driver zoclient zoclient.sys", "start_driver"}},
    {"InstallFailureRemovesTheDriver",
     false,
     false,
     0,
     {5030060},
     0,
     false,
     5030049,
     5030049,
     {"try_copy_driver 103", "start_driver", "install_driver 1", "IsServiceRunning stop",
      "remove_driver zoclient zoclient.sys"}},
    {"StartFailsAfterInstall",
     false,
     false,
     0,
     {5030060, 5030061},
     0,
     false,
     0,
     5030061,
     {"try_copy_driver 103", "start_driver", "install_driver 1", "start_driver"}},
    // A start that reports success must not hide a device that stays closed behind code 0.
    {"StartedButClosed",
     false,
     false,
     0,
     {0},
     0,
     false,
     0,
     5030101,
     {"try_copy_driver 103", "start_driver", "install_driver 1", "start_driver"}},
};

class DriverInstallation : public DriverSetup, public testing::WithParamInterface<SetupCase> {
protected:
    // Turns one row into the behaviour of the fakes, and must run before setupDriver. The
    // callbacks use the controller only when the installer is called, so it need not exist yet.
    void script(const SetupCase& c) {
        deviceOpensAtFirst = c.opensAtFirst;
        installer.copyUpdated = c.updated;
        installer.copyResult = c.copyResult;
        installer.installError = c.installError;
        installer.onStart = [this, c] {
            ++starts;
            // The count is 1-based and capped at the list's length: with {5030060, 0} the first
            // start gives 5030060, the second and any later one 0. The list must not be empty, or
            // the index would wrap around.
            installer.startResult = c.startResults[std::min<size_t>(starts, c.startResults.size()) - 1];
            // The count is at least 1 here, so an opensAfterStart of 0 never matches and the
            // device stays closed.
            if (starts == c.opensAfterStart)
                controller->deviceOpens = true;
        };
        installer.onInstall = [this, c] {
            if (c.opensAfterInstall)
                controller->deviceOpens = true;
        };
    }
    int starts = 0;
};

TEST_P(DriverInstallation, EndsAsScripted) {
    const SetupCase& c = GetParam();
    script(c);
    makeClient();
    EXPECT_EQ(ezoCodeOf([&] { client->setupDriver(nullptr); }), c.expectedCode);
    EXPECT_EQ(installer.calls(), c.calls);
    // Code 0 only says that nothing was thrown, so success is also checked against the device
    // itself. Failing rows skip this.
    if (c.expectedCode == 0) {
        EXPECT_TRUE(controller->deviceOpens);
    }
}

INSTANTIATE_TEST_SUITE_P(Scripted, DriverInstallation, testing::ValuesIn(kSetupCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DriverSetup, NoControllerIsOutOfMemory) {
    // The factory is there but yields no controller, unlike controllerWired below, which takes the
    // factory itself away and gives a different code.
    controllerAvailable = false;
    makeClient();
    EXPECT_EQ(ezoCodeOf([&] { client->setupDriver(nullptr); }), 5030124u);
    EXPECT_EQ(ProxyClientTestAccess::driverController(*client), nullptr);
}

// A program without a controller says what is missing, and installs nothing it could not drive.
TEST_F(DriverSetup, NoControllerFactoryNeedsTheDriverAndInstallsNothing) {
    controllerWired = false;
    makeClient();
    EXPECT_EQ(ezoCodeOf([&] { client->setupDriver(nullptr); }), 5030200u);
    // An empty list shows that the missing factory is noticed before even the copy.
    EXPECT_TRUE(installer.calls().empty());
    EXPECT_EQ(ProxyClientTestAccess::driverController(*client), nullptr);
}

TEST_F(DriverSetup, NoInstallerIsOutOfMemory) {
    installerWired = false;
    makeClient();
    EXPECT_EQ(ezoCodeOf([&] { client->setupDriver(nullptr); }), 5030124u);
    EXPECT_EQ(ProxyClientTestAccess::driverController(*client), nullptr);
    // The missing installer is noticed before a controller is made, so none is left behind to make
    // a later call return early.
    EXPECT_EQ(controllersMade, 0);
}

TEST_F(DriverSetup, SecondCallReturnsAtOnce) {
    makeClient();
    client->setupDriver(nullptr);
    // Both call lists are copied before the second call, so that any further installer or
    // controller call shows up as a difference.
    const Calls first = installer.calls();
    const std::vector<std::string> controllerCalls = controller->calls();
    client->setupDriver(nullptr);
    EXPECT_EQ(installer.calls(), first);
    EXPECT_EQ(controller->calls(), controllerCalls);
    EXPECT_EQ(controllersMade, 1);
}

// A failed set-up keeps its controller; the build then finds the device closed by itself.
TEST_F(DriverSetup, SecondCallAfterAFailureReturnsAtOnce) {
    // With the device open from the start, an updated image is enough to make the first call fail
    // with 5030100.
    installer.copyUpdated = true;
    makeClient();
    EXPECT_EQ(ezoCodeOf([&] { client->setupDriver(nullptr); }), 5030100u);
    const Calls first = installer.calls();
    // Called without ezoCodeOf on purpose: the second call must not throw, and an exception here
    // would fail the test.
    client->setupDriver(nullptr);
    EXPECT_EQ(installer.calls(), first);
    EXPECT_EQ(controllersMade, 1);
}

TEST_F(DriverSetup, ShowsProgress) {
    makeClient();
    FakeLoadConfigProgress progress;
    progress.activate();
    client->setupDriver(&progress);
    // Both updates stay at 30, so only the text changes; the comparison also fixes their order and
    // allows no others.
    const std::vector<std::pair<int, std::string>> expected = {{30, "Loading driver..."},
                                                               {30, "Setting up tunnels..."}};
    EXPECT_EQ(progress.progressUpdates(), expected);
}

} // namespace
