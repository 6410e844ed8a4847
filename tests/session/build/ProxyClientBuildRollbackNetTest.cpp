// test-label: net
// A build that fails undoes what it made: after the configuration entered the list (the driver
// refused it), before that (a restart is needed), and before anything ran (bad parameters).
#include "session/support/ProxyClientBuildTestSupport.h"

#include "platform/registry/Registry.h"
#include "qrtp/record/QRTPRecordTypes.h"
#include "session/stores/RegistryJournal.h"

namespace {

using buildtest::BuildDocument;
using buildtest::BuildTest;

using BuildRollback = BuildTest;

// Everything that reaches beyond the configuration: shared tunnels, an address, a suffix,
// forwarding, a lookup, a static listener, a shutdown command.
BuildDocument reachingDocument(uint16_t staticPort) {
    BuildDocument document;
    document.dynamicResource("web", "tcp", "10.30.0.0-10.30.0.255", "443")
        .dynamicResource("names", "udp", "10.30.0.53", "53")
        .staticResource("tcp", "db.example", 5432, staticPort)
        .option("acquire-ip", "true")
        .element("DNSForwarding", "true")
        .element("DNSSuffix", "corp.example")
        .localLookup("wiki.corp.example", "10.30.0.5")
        .shutdownCommand("cleanup.exe");
    return document;
}

// A configuration that needs the privileged service while it is stopped fails with that reason
// before anything is made; one that does not need it loads.
TEST_F(BuildRollback, AStoppedServiceFailsTheLoadBeforeAnythingIsMade) {
    quillon.stopped = true;
    const uint16_t staticPort = buildtest::freeTcpPort();
    EXPECT_EQ(buildError(reachingDocument(staticPort).text(), "needs-service"), 5030202u);
    EXPECT_TRUE(configurations().empty());
    EXPECT_FALSE(buildtest::listensOn(staticPort));
    EXPECT_TRUE(
        buildtest::linesStartingWith(timeline.calls(), {"setupDriver", "acquire", "addDnsSuffix", "execute"})
            .empty())
        << testing::PrintToString(timeline.calls());

    BuildDocument plain;
    plain.staticResource("tcp", "other.example", 22, buildtest::freeTcpPort())
        .startupCommand("notes.exe", false);
    app.desktopDialogs.onCommandAlert = [](const std::string&) { return dialog_result::kOk; };
    build(plain.text(), "plain");
    EXPECT_EQ(configurations().size(), 1u);
}

TEST_F(BuildRollback, ADriverThatCannotActivateUndoesTheWholeBuild) {
    BuildDocument kept;
    kept.staticResource("tcp", "other.example", 22, buildtest::freeTcpPort());
    const uint32_t keptHandle = build(kept.text(), "kept");

    controller->activateResult = false;
    const uint16_t staticPort = buildtest::freeTcpPort();
    Ezo error;
    EXPECT_EQ(buildError(reachingDocument(staticPort).text(), "failing", nullptr, &error), 5030168u);
    EXPECT_EQ(buildtest::detailOf(error, "Error"), "Could not activate the driver");

    ASSERT_EQ(configurations().size(), 1u);
    EXPECT_EQ(configurations().front()->handle, keptHandle);
    const std::vector<std::string> calls = timeline.calls();
    // Rules, suffix, address and every listener are gone again.
    EXPECT_TRUE(timeline.called("removeConfiguration"));
    EXPECT_TRUE(timeline.called("removeDnsSuffix corp.example"));
    EXPECT_TRUE(timeline.called("removeTunnel"));
    EXPECT_TRUE(timeline.called("release 10.64.0.1"));
    const uint16_t pairTcpPort = buildtest::portInLine(calls, "addResourceRule");
    ASSERT_NE(pairTcpPort, 0);
    EXPECT_FALSE(buildtest::listensOn(pairTcpPort));
    EXPECT_FALSE(buildtest::listensOn(staticPort));
    EXPECT_TRUE(ProxyClientTestAccess::dynamicTunnelPairs(*client).empty());
    EXPECT_FALSE(ProxyClientTestAccess::dnsProxy(*client));
    EXPECT_EQ(ProxyClientTestAccess::forwardingUsers(*client), 0u);
    // Neither the shutdown commands nor a log-off: the configuration never ran.
    EXPECT_FALSE(timeline.called("execute"));
    for (const testap::ReceivedRecord& received : ap->received().records())
        EXPECT_NE(received.record.type, QRTP_RECORD_LOGOFF);
    // The Access Point's entry is as the kept configuration left it.
    ASSERT_TRUE(serverEntry());
    EXPECT_EQ(serverEntry()->users, 1u);
    EXPECT_FALSE(serverEntry()->has(ServerEntry::kAcquireIp | ServerEntry::kDnsForwarding));
    EXPECT_TRUE(serverEntry()->has(ServerEntry::kLogOffOnUnload));
}

TEST_F(BuildRollback, ADriverThatCannotActivateRemovesTheEntryItMade) {
    controller->activateResult = false;
    EXPECT_EQ(buildError(reachingDocument(buildtest::freeTcpPort()).text()), 5030168u);
    EXPECT_TRUE(configurations().empty());
    EXPECT_FALSE(serverEntry());
    EXPECT_EQ(ProxyClientTestAccess::serverEntryCount(*client), 0u);
}

TEST_F(BuildRollback, AFailedLoadTheUserDidNotAskForKeepsTheLogOffFlag) {
    BuildDocument kept;
    kept.staticResource("tcp", "other.example", 22, buildtest::freeTcpPort());
    build(kept.text(), "kept");
    BuildDocument bad;
    bad.staticResource("tcp", "other.example", 22, buildtest::freeTcpPort());
    EXPECT_THROW(build(bad.text(), "bad", "10.0.0.1-10.0.0.2-10.0.0.3", false), Ezo);
    EXPECT_TRUE(serverEntry()->has(ServerEntry::kLogOffOnUnload));
}

TEST_F(BuildRollback, ADriverInstalledSinceTheRestartRefusesRulesAndIsShown) {
    platform::HKEY key = nullptr;
    ASSERT_EQ(
        platform::regCreateKey(platform::HKEY_LOCAL_MACHINE, "Software\\Tarnhollow\\driver_installed", &key),
        platform::kRegSuccess);
    platform::regCloseKey(key);
    BuildDocument document;
    document.dynamicResource("web", "tcp", "10.30.0.0-10.30.0.255", "443").rule("outgoing-rule");
    const std::optional<uint32_t> code = buildError(document.text());
    platform::regDeleteKey(platform::HKEY_LOCAL_MACHINE, "Software\\Tarnhollow\\driver_installed");

    EXPECT_EQ(code, 5030180u);
    EXPECT_EQ(app.alertsWith(5030180).size(), 1u);
    EXPECT_TRUE(configurations().empty());
    EXPECT_TRUE(ProxyClientTestAccess::dynamicTunnelPairs(*client).empty());
    EXPECT_FALSE(timeline.called("addAccessPoint"));
}

TEST_F(BuildRollback, BadExceptionAddressesFailBeforeAnythingIsMade) {
    BuildDocument document;
    document.dynamicResource("web", "tcp", "10.30.0.0-10.30.0.255", "443");
    EXPECT_EQ(buildError(document.text(), "cfg", "10.0.0.1-10.0.0.2-10.0.0.3"), 5030176u);
    EXPECT_FALSE(timeline.called("setupDriver"));
    EXPECT_TRUE(configurations().empty());
    EXPECT_FALSE(serverEntry());
}

TEST_F(BuildRollback, AFailedReadStillGivesTheFallbackName) {
    const std::string document = "<ClientConfiguration fallback=\"plain\"><Resources>"
                                 "<Resource type=\"tcp\"><resource-id>h</resource-id></Resource></Resources>"
                                 "</ClientConfiguration>";
    EXPECT_EQ(buildError(document), 5030125u);
    EXPECT_EQ(fallbackName, "plain");
}

bool journalKeyExists() {
    platform::HKEY key = nullptr;
    if (platform::regOpenKey(platform::HKEY_CURRENT_USER, RegistryJournal::kJournalKey, platform::KEY_READ,
                             &key) != platform::kRegSuccess)
        return false;
    platform::regCloseKey(key);
    return true;
}

void createJournalKey() {
    platform::HKEY key = nullptr;
    ASSERT_EQ(platform::regCreateKey(platform::HKEY_CURRENT_USER, RegistryJournal::kJournalKey, &key),
              platform::kRegSuccess);
    platform::regCloseKey(key);
}

TEST_F(BuildRollback, AFailedLoadGivesItsPlaceInTheOutlookAdjustmentBack) {
    BuildDocument failing;
    failing.staticResource("tcp", "db.example", 5432, buildtest::freeTcpPort())
        .option("win2k-outlook-patch", "true")
        .element("incoming-rule", "x"); // no ipset: the policy fails after the option was read
    EXPECT_EQ(buildError(failing.text(), "failing"), 5030159u);

    // The next configuration that asks for the adjustment is the first again: it restores the
    // journal (and so removes its key) before it tweaks.
    ASSERT_NO_FATAL_FAILURE(createJournalKey());
    BuildDocument patched;
    patched.staticResource("tcp", "db.example", 5432, buildtest::freeTcpPort())
        .option("win2k-outlook-patch", "true");
    build(patched.text(), "patched");
    EXPECT_TRUE(configurations().front()->outlookPatch);
    EXPECT_FALSE(journalKeyExists());
}

} // namespace
