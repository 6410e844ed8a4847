// test-label: net
// The steps of a build in their order across the neighbours, what the exception ranges and a
// configuration without dynamic resources make of it, and the Access Point entry's log-off flag.
#include "session/support/ProxyClientBuildTestSupport.h"

#include "fixtures/log/RecordedLogLines.h"

#include "qrtp/dnsproxy/DNSProxy.h"
#include "qrtp/reversed/QRTPTunnelReversed.h"

namespace {

using buildtest::BuildDocument;
using buildtest::BuildTest;

using BuildOrder = BuildTest;

// Runs whole builds and compares the calls recorded in the timeline, the progress updates, the log
// and the resulting configuration with what the document asked for. The document made here
// combines a dynamic and a static resource with an address, suffixes, a lookup, a rule, a drive
// and a startup command, so that one load passes through all the steps under test. Other tests
// vary the exception ranges, leave out dynamic resources, or load twice for one Access Point to
// watch the log-off flag.
BuildDocument everyStep() {
    BuildDocument document;
    document.dynamicResource("intranet", "tcp", "10.20.0.0-10.20.0.255", "80-443")
        .staticResource("tcp", "db.example", 5432, buildtest::freeTcpPort())
        .option("acquire-ip", "true")
        .element("DNSForwarding", "true")
        .element("DNSSuffix", " corp.example lab.example ")
        .localLookup("wiki.corp.example", "10.20.0.5")
        .rule("incoming-rule")
        .mapDrive("\\\\fs.example\\share")
        .startupCommand("notepad.exe", true);
    return document;
}

TEST_F(BuildOrder, RunsEveryStepInItsOrderAcrossTheNeighbours) {
    // Answers the command alert with OK. It is set before the build because the startup command is
    // expected to run within it.
    app.desktopDialogs.onCommandAlert = [](const std::string&) { return dialog_result::kOk; };
    const uint32_t handle = build(everyStep().text());

    const std::string h = std::to_string(handle);
    const std::string apPort = std::to_string(ap->port());
    // These are beginnings of lines, not whole lines: the rule and the DNS proxy address stop at
    // the colon, since their ports are known only at run time.
    const std::vector<std::string> expected = {
        "setupDriver with helper",
        "addResourceRule " + h + " 6 127.0.0.1:",
        "acquire 10.64.0.1 ap.example",
        "addTunnel",
        "addDnsSuffix corp.example",
        "addDnsSuffix lab.example",
        "setDnsProxyAddress 127.0.0.1:",
        "reload",
        "addAccessPoint " + h + " ap.example:" + apPort,
        "addFirewallPolicy " + h + " 1 0",
        "refreshConnections",
        "activateDriver 1",
        "mapDrive \\\\fs.example\\share",
        "execute notepad.exe",
    };
    // Calls with other beginnings are filtered out and may come anywhere. A repeated or additional
    // call with one of these beginnings changes the size and fails the test.
    const std::vector<std::string> seen = buildtest::linesStartingWith(
        timeline.calls(), {"setupDriver", "addResourceRule", "acquire", "addTunnel", "addDnsSuffix",
                           "setDnsProxyAddress", "reload", "addAccessPoint", "addFirewallPolicy",
                           "refreshConnections", "activateDriver", "mapDrive", "execute"});
    // Stops the test on a different size, as the loop below indexes both lists with the same
    // position.
    ASSERT_EQ(seen.size(), expected.size()) << testing::PrintToString(timeline.calls());
    // Compares just as many characters as the expected text has, so what follows it, such as a
    // port, is ignored. A line shorter than that counts as different.
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(seen[i].compare(0, expected[i].size(), expected[i]), 0) << seen[i] << " / " << expected[i];

    ASSERT_EQ(configurations().size(), 1u);
    const ConfigCache& config = *configurations().front();
    EXPECT_EQ(config.handle, handle);
    EXPECT_TRUE(config.reverseTunnel);
    // The spaces around the configured list are gone and the one between the suffixes became a
    // comma.
    EXPECT_EQ(config.dnsSuffix, "corp.example,lab.example");
    // One tunnel for two resources: the dynamic one goes through the pair shared by the Access
    // Point and adds none to the configuration.
    EXPECT_EQ(config.tunnels.size(), 1u);
    EXPECT_EQ(config.mappedDrives.size(), 1u);
    EXPECT_EQ(serverEntry()->users, 1u);
    EXPECT_TRUE(serverEntry()->has(ServerEntry::kAcquireIp | ServerEntry::kDnsForwarding));
    EXPECT_EQ(ProxyClientTestAccess::forwardingUsers(*client), 1u);
    // An assertion rather than an expectation, because the proxy is dereferenced below.
    ASSERT_TRUE(ProxyClientTestAccess::dnsProxy(*client));
    uint32_t address = 0;
    EXPECT_TRUE(ProxyClientTestAccess::dnsProxy(*client)->matchLocalLookup("wiki.corp.example", &address));
    EXPECT_TRUE(app.alerts().empty());
}

TEST_F(BuildOrder, EachSuffixIsAskedForAloneAndARefusedOneIsLoggedAndNotKept) {
    RecordedLogLines log;
    // Refusing the first of two suffixes shows that the build goes on to the next one, and that
    // the configuration keeps what was accepted instead of what was configured.
    quillon.refusedSuffix = "corp.example";
    build(everyStep().text());
    EXPECT_TRUE(timeline.called("addDnsSuffix lab.example"));
    EXPECT_TRUE(log.has(2, "The DNS suffix corp.example was not added to the search list"));
    ASSERT_EQ(configurations().size(), 1u);
    EXPECT_EQ(configurations().front()->dnsSuffix, "lab.example");
}

TEST_F(BuildOrder, ShowsItsProgressFromProcessingToLoaded) {
    build(everyStep().text());
    const auto updates = progress.progressUpdates();
    // Guards the calls of front and back, which are undefined on an empty list, and makes sure
    // that they are two different updates.
    ASSERT_GE(updates.size(), 2u);
    EXPECT_EQ(updates.front(), std::make_pair(25, std::string("Processing configuration...")));
    EXPECT_EQ(updates.back(), std::make_pair(70, std::string("Configuration loaded.")));
    // Progress may stand still between two updates but must not fall. The loop starts at 1 because
    // each update is compared with the one before it.
    for (size_t i = 1; i < updates.size(); ++i)
        EXPECT_LE(updates[i - 1].first, updates[i].first) << updates[i].second;
}

// A null text stands for a load without exception ranges. The name becomes the last part of the
// test's name, so it has to be made of letters and digits.
struct ExceptionCase {
    const char* name;
    const char* text;
    const char* activation;
};

// Takes the parameter interface alone, since BuildTest already brings the test base that
// TestWithParam would add a second time.
class BuildExceptions : public BuildTest, public testing::WithParamInterface<ExceptionCase> {};

TEST_P(BuildExceptions, ReachTheDriverActivationWithTheTerminator) {
    BuildDocument document;
    document.dynamicResource("intranet", "udp", "10.20.0.1", "53");
    build(document.text(), "cfg", GetParam().text);
    EXPECT_TRUE(timeline.called(GetParam().activation)) << testing::PrintToString(timeline.calls());
}

// The number given to the driver is the items plus one terminator: no items make 1, an address and
// a range make 2 + 1 = 3. A range counts as one item, however many addresses it spans.
INSTANTIATE_TEST_SUITE_P(Texts, BuildExceptions,
                         testing::Values(ExceptionCase{"None", nullptr, "activateDriver 1"},
                                         ExceptionCase{"TwoItems", "10.0.0.1,10.1.0.0-10.1.255.255",
                                                       "activateDriver 3"}),
                         [](const testing::TestParamInfo<ExceptionCase>& info) { return info.param.name; });

TEST_F(BuildOrder, OnlyStaticResourcesIgnoreTheDynamicFeaturesAndSaySo) {
    RecordedLogLines log;
    BuildDocument document;
    // Asks for the dynamic features with a static resource alone. The load must succeed, log the
    // notice and skip their steps.
    document.staticResource("udp", "dns.example", 53, buildtest::freeTcpPort())
        .option("acquire-ip", "true")
        .element("DNSForwarding", "true")
        .element("WINSForwarding", "true")
        .element("DNSSuffix", "corp.example")
        .localLookup("wiki.corp.example", "10.20.0.5");
    build(document.text(), "static-only");

    EXPECT_TRUE(
        log.has(2, "Configuration: static-only, contains features available only for dynamic tunnels"));
    for (const char* step : {"setupDriver", "acquire", "addDnsSuffix", "reload", "activateDriver"})
        EXPECT_FALSE(timeline.called(step)) << step;
    EXPECT_FALSE(ProxyClientTestAccess::dnsProxy(*client));
    EXPECT_EQ(ProxyClientTestAccess::forwardingUsers(*client), 0u);
    ASSERT_EQ(configurations().size(), 1u);
    // The configured suffix is not kept either, so the configuration doesn't claim one that was
    // not applied.
    EXPECT_TRUE(configurations().front()->dnsSuffix.empty());
    EXPECT_FALSE(configurations().front()->reverseTunnel);
    EXPECT_FALSE(serverEntry()->has(ServerEntry::kAcquireIp | ServerEntry::kDnsForwarding));
}

TEST_F(BuildOrder, OnlyStaticResourcesWithRulesAndLookupsLogNothing) {
    RecordedLogLines log;
    BuildDocument document;
    // Unlike the test before, this document has rules and no forwarding or suffix elements. An
    // address option and a lookup beside rules don't bring up the notice.
    document.staticResource("tcp", "db.example", 5432, buildtest::freeTcpPort())
        .option("acquire-ip", "true")
        .localLookup("wiki.corp.example", "10.20.0.5")
        .rule("incoming-rule")
        .rule("outgoing-rule");
    build(document.text(), "ruled");
    EXPECT_FALSE(log.has(2, "contains features available only for dynamic tunnels"));
}

TEST_F(BuildOrder, ALoadTheUserDidNotAskForClearsTheLogOffFlag) {
    BuildDocument document;
    document.staticResource("tcp", "db.example", 5432, buildtest::freeTcpPort());
    build(document.text(), "asked");
    EXPECT_TRUE(serverEntry()->has(ServerEntry::kLogOffOnUnload));
    // The last argument says that the user did not ask for this load. Both configurations share
    // the Access Point's entry, so the flag set by the first is cleared while that one is still
    // loaded.
    build(document.text(), "not-asked", nullptr, false);
    EXPECT_FALSE(serverEntry()->has(ServerEntry::kLogOffOnUnload));
    EXPECT_EQ(serverEntry()->users, 2u);
}

} // namespace
