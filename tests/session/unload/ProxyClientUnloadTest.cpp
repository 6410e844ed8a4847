// test-label: unit
// Unloading without network: the handle rules, the main window's preference notice and the last
// unload callback, the order of suffix removal and shutdown commands, the traffic totals, and the
// teardown of everything by unloadAllConfigurations and the destructor.
#include "session/support/ProxyClientUnloadTestSupport.h"

#include "app/api/WindowMessage.h"
#include "session/stores/TrustedAccessPoints.h"
#include "session/stores/TrustedCommands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using unloadtest::StandInTunnel;
using unloadtest::UnloadHarness;

// The test keeps a reference: the unload drops the configuration's.
Reference<StandInTunnel> addStandIn(const CountedPtr<ConfigCache>& configuration, uint64_t received,
                                    uint64_t sent) {
    Reference<StandInTunnel> tunnel(new StandInTunnel(received, sent));
    configuration->tunnels.push_back(Reference<QRTPTunnel>(tunnel));
    return tunnel;
}

TEST(ProxyClientUnload, HandleZeroOrUnknownGivesFalseAndChangesNothing) {
    UnloadHarness harness;
    CountedPtr<ConfigCache> loaded = harness.add("ap.example", 443);
    loaded->dnsSuffix = "corp.example";
    Reference<StandInTunnel> tunnel = addStandIn(loaded, 1, 1);
    // Setting up the harness and the configuration may already have made calls, so the test
    // compares with this count instead of expecting none.
    const size_t quillonCalls = harness.quillon.calls().size();

    // Zero and a handle far from the only loaded one take the same path: false, with the
    // configuration, its tunnel, the driver and the suffix all left alone.
    for (const uint32_t handle : {0u, loaded->handle + 1000}) {
        SCOPED_TRACE(handle);
        EXPECT_FALSE(harness.client->unloadConfiguration(handle));
    }

    EXPECT_EQ(ProxyClientTestAccess::configurations(*harness.client).size(), 1u);
    EXPECT_FALSE(tunnel->stopped);
    EXPECT_TRUE(harness.driver->calls().empty());
    EXPECT_TRUE(harness.restrictions().empty());
    EXPECT_EQ(harness.quillon.calls().size(), quillonCalls);
}

// The expected value is what the main window is told after the first of two unloads: 1 while the
// remaining configuration restricts preferences, 0 when it does not.
struct RestrictCase {
    const char* name;
    bool otherRestricts;
    uintptr_t expectedFirst;
};

class UnloadRestrictions : public testing::TestWithParam<RestrictCase> {};

TEST_P(UnloadRestrictions, MainWindowLearnsWhetherTheRestLimitsPreferences) {
    UnloadHarness harness;
    int lastUnloads = 0;
    harness.client->setLastUnloadCallback([&](ProxyClient* client) {
        // The callback must name the client that ran empty. It may fire only once, after the
        // second unload, because the first leaves a configuration loaded.
        EXPECT_EQ(client, harness.client.get());
        ++lastUnloads;
    });
    CountedPtr<ConfigCache> first = harness.add("ap.example", 443);
    first->restrictUserPreferences = true;
    CountedPtr<ConfigCache> second = harness.add("ap.example", 443);
    second->restrictUserPreferences = GetParam().otherRestricts;

    ASSERT_TRUE(harness.client->unloadConfiguration(first->handle));
    EXPECT_EQ(harness.restrictions(), std::vector<uintptr_t>{GetParam().expectedFirst});
    EXPECT_EQ(lastUnloads, 0);

    ASSERT_TRUE(harness.client->unloadConfiguration(second->handle));
    // Every unload here sends its own notice, and the second is 0 in both cases because nothing is
    // left that could restrict. For OtherRestricts the list is therefore 1, 0.
    EXPECT_EQ(harness.restrictions(), (std::vector<uintptr_t>{GetParam().expectedFirst, 0}));
    EXPECT_EQ(lastUnloads, 1);
    // An unloaded handle counts as unknown, so a repeated unload is refused even though the test
    // still holds the configuration.
    EXPECT_FALSE(harness.client->unloadConfiguration(second->handle));
}

INSTANTIATE_TEST_SUITE_P(Cases, UnloadRestrictions,
                         testing::Values(RestrictCase{"OtherRestricts", true, 1},
                                         RestrictCase{"OtherDoesNot", false, 0}),
                         [](const testing::TestParamInfo<RestrictCase>& info) { return info.param.name; });

TEST(ProxyClientUnload, SuffixIsRemovedThroughQuillonBeforeTheShutdownCommandsRun) {
    UnloadHarness harness;
    CountedPtr<ConfigCache> loaded = harness.add("ap.example", 443);
    // A comma separates the suffixes. This value must lead to two removals, in the order listed,
    // and both have to come before the first command.
    loaded->dnsSuffix = "corp.example,lab.example";
    loaded->shutdownCommands.push_back({"/opt/corp/cleanup first", true});
    loaded->shutdownCommands.push_back({"/opt/corp/cleanup second", true});
    const std::vector<std::string> before = harness.quillon.calls();

    ASSERT_TRUE(harness.client->unloadConfiguration(loaded->handle));

    const std::vector<std::string> calls = harness.quillon.calls();
    ASSERT_GE(calls.size(), before.size());
    // Only calls made after the earlier snapshot are compared, and the comparison is exact, so an
    // extra, missing or reordered call fails the test.
    EXPECT_EQ(
        std::vector<std::string>(calls.begin() + static_cast<long>(before.size()), calls.end()),
        (std::vector<std::string>{"removeDnsSuffix corp.example", "removeDnsSuffix lab.example",
                                  "execute /opt/corp/cleanup first", "execute /opt/corp/cleanup second"}));
}

TEST(ProxyClientUnload, TrafficOfUnloadedConfigurationsStaysInTheTotals) {
    UnloadHarness harness;
    CountedPtr<ConfigCache> first = harness.add("ap.example", 443);
    Reference<StandInTunnel> firstTunnel = addStandIn(first, 1000, 300);
    addStandIn(first, 24, 12);
    CountedPtr<ConfigCache> second = harness.add("ap.example", 443);
    addStandIn(second, 5, 7);

    ASSERT_TRUE(harness.client->unloadConfiguration(first->handle));

    EXPECT_TRUE(firstTunnel->stopped);
    EXPECT_TRUE(first->tunnels.empty());
    TrafficCounters total;
    harness.client->collectStatistics(total);
    // The unloaded configuration contributes 1000 + 24 = 1024 received and 300 + 12 = 312 sent.
    // The one still loaded adds 5 and 7, which gives 1029 and 319; neither part may be lost or
    // counted twice.
    EXPECT_EQ(total.getBytesReceived(), 1029u);
    EXPECT_EQ(total.getBytesSent(), 319u);
}

TEST(ProxyClientUnload, DriverRulesOfTheConfigurationAreRemoved) {
    UnloadHarness harness;
    CountedPtr<ConfigCache> loaded = harness.add("ap.example", 443);
    const std::string handle = std::to_string(loaded->handle);

    ASSERT_TRUE(harness.client->unloadConfiguration(loaded->handle));

    // The exact sequence is pinned: the device is opened first, and the removal for this handle is
    // then issued twice.
    EXPECT_EQ(harness.driver->calls(),
              (std::vector<std::string>{"openDevice", "removeConfiguration " + handle,
                                        "removeConfiguration " + handle}));
}

TEST(ProxyClientUnload, UnloadAllTearsEveryConfigurationDownAndDeactivatesTheDriver) {
    UnloadHarness harness;
    // The harness keeps this list apart from the controller, which the client has dropped by the
    // time the calls are checked.
    const std::vector<std::string>& driverCalls = harness.keptDriverCalls;
    int lastUnloads = 0;
    harness.client->setLastUnloadCallback([&](ProxyClient*) { ++lastUnloads; });
    CountedPtr<ConfigCache> first = harness.add("ap.example", 443);
    first->shutdownCommands.push_back({"/opt/corp/cleanup first", true});
    first->restrictUserPreferences = true;
    Reference<StandInTunnel> firstTunnel = addStandIn(first, 10, 20);
    CountedPtr<ConfigCache> second = harness.add("other.example", 8443);
    second->shutdownCommands.push_back({"/opt/corp/cleanup second", true});
    Reference<StandInTunnel> secondTunnel = addStandIn(second, 1, 2);

    harness.client->unloadAllConfigurations(true, true);

    EXPECT_TRUE(ProxyClientTestAccess::configurations(*harness.client).empty());
    EXPECT_TRUE(firstTunnel->stopped);
    EXPECT_TRUE(secondTunnel->stopped);
    EXPECT_EQ(ProxyClientTestAccess::driverController(*harness.client), nullptr);
    ASSERT_FALSE(driverCalls.empty());
    // Deactivation has to be the last call, after any rule removal, since nothing may be asked of
    // the driver once it is given up.
    EXPECT_EQ(driverCalls.back(), "deactivateDriver");
    const std::vector<std::string> quillonCalls = harness.quillon.calls();
    // The last two calls show that each configuration's command ran, in the order in which the
    // configurations were added, with nothing after them.
    EXPECT_EQ(
        std::vector<std::string>(quillonCalls.end() - 2, quillonCalls.end()),
        (std::vector<std::string>{"execute /opt/corp/cleanup first", "execute /opt/corp/cleanup second"}));
    // The main window is going: no notices for it.
    EXPECT_TRUE(harness.restrictions().empty());
    // Unlike single unloads, which report the client as empty through this callback, tearing
    // everything down does not call it.
    EXPECT_EQ(lastUnloads, 0);
    TrafficCounters total;
    harness.client->collectStatistics(total);
    // Traffic survives the teardown of all configurations: 10 + 1 = 11 received and 20 + 2 = 22
    // sent.
    EXPECT_EQ(total.getBytesReceived(), 11u);
    EXPECT_EQ(total.getBytesSent(), 22u);
}

TEST(ProxyClientUnload, DestructorTearsDownWhatIsLeftAndReleasesQuillonAndTheTray) {
    UnloadHarness harness;
    const std::vector<std::string>& driverCalls = harness.keptDriverCalls;
    CountedPtr<ConfigCache> loaded = harness.add("ap.example", 443);
    loaded->shutdownCommands.push_back({"/opt/corp/cleanup last", true});
    Reference<StandInTunnel> tunnel = addStandIn(loaded, 1, 1);
    const std::string handle = std::to_string(loaded->handle);

    // Nothing was unloaded beforehand, so the destructor must do all of it: stop the tunnel,
    // remove the rules, run the command and deactivate the driver.
    harness.client.reset();

    EXPECT_TRUE(tunnel->stopped);
    EXPECT_EQ(driverCalls,
              (std::vector<std::string>{"openDevice", "removeConfiguration " + handle,
                                        "removeConfiguration " + handle, "openDevice", "deactivateDriver"}));
    const std::vector<std::string> quillonCalls = harness.quillon.calls();
    // The shutdown command is itself run through Quillon, so the release has to come after it.
    EXPECT_EQ(std::vector<std::string>(quillonCalls.end() - 2, quillonCalls.end()),
              (std::vector<std::string>{"execute /opt/corp/cleanup last", "releaseall"}));
    EXPECT_TRUE(harness.app.trayIcon.wasRemoved());
}

// One combination of trust and user answer, with the number of prompts it must cause and whether
// the command must run. Trust in either the Access Point or the command is enough to skip the
// prompt.
struct ShutdownCase {
    const char* name;
    bool trustedAccessPoint;
    bool trustedCommand;
    int answer;
    size_t prompts;
    bool runs;
};

TEST(ProxyClientUnload, ShutdownCommandsOfAnAccessPointTheUserHasNotTrustedAskFirst) {
    const std::string command = "/opt/corp/cleanup now";
    const ShutdownCase cases[] = {
        {"untrusted, declined", false, false, dialog_result::kCancel, 1, false},
        {"untrusted, confirmed", false, false, dialog_result::kOk, 1, true},
        {"untrusted, trusted command", false, true, dialog_result::kCancel, 0, true},
        {"trusted Access Point", true, false, dialog_result::kCancel, 0, true},
    };
    for (const ShutdownCase& test : cases) {
        SCOPED_TRACE(test.name);
        if (test.trustedAccessPoint)
            addTrustedAccessPoint("ap.example");
        if (test.trustedCommand)
            addTrustedCommand(command);
        {
            UnloadHarness harness;
            // The trusted rows answer Cancel, so a command that runs there shows that the dialog
            // was not consulted. The prompt count of 0 confirms it.
            harness.app.desktopDialogs.onCommandAlert = [&test](const std::string&) { return test.answer; };
            CountedPtr<ConfigCache> loaded = harness.add("ap.example", 443);
            loaded->shutdownCommands.push_back({command, true});
            ASSERT_TRUE(harness.client->unloadConfiguration(loaded->handle));
            EXPECT_EQ(harness.app.desktopDialogs.shownCount("command"), test.prompts);
            const std::vector<std::string> calls = harness.quillon.calls();
            EXPECT_EQ(std::count(calls.begin(), calls.end(), "execute " + command), test.runs ? 1 : 0);
        }
        // Both entries are removed after every row, whether or not it added them, so that trust
        // from one row cannot decide the next. The harness is already gone, as its scope has
        // ended.
        removeTrustedAccessPoint("ap.example");
        removeTrustedCommand(command);
    }
}

} // namespace
