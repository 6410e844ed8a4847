// test-label: unit
// The sample documents of data/configs read into the expected configuration.
#include "session/support/ConfigTestAddress.h"
#include "session/support/ConfigTestSupport.h"

#include "qrtp/filters/AppFilterGroup.h"
#include "qrtp/filters/AppFilterRegistry.h"
#include "session/config/HostRecordDynamic.h"
#include "session/config/HostRecordStatic.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
#include <vector>

namespace {

// Reads whole sample documents and compares what the reader leaves in three places: the
// ConfigCache, the load values and the listener. The expect helpers compare one record, command
// list or rule with a brace-initialised expectation, and the record helpers check the kind before
// they cast. The staff document covers nearly every section, the minimal one the defaults, and the
// other two letter case and fallback loads. This helper walks a list from its start without a
// bounds check, so callers assert the size first.
template <class T> const T& at(const std::list<T>& list, size_t index) {
    return *std::next(list.begin(), static_cast<long>(index));
}

// Expectations are written as brace lists without field names, so the order here must match them:
// in "80, 8080" the resource's port comes before the one listened on.
struct StaticExpectation {
    uint32_t protocol;
    const char* id;
    const char* name;
    bool confirm;
    uint16_t resourcePort;
    uint16_t listenPort;
    const char* listenAddress;
};

struct DynamicExpectation {
    uint32_t protocol;
    const char* id;
    const char* name;
    const char* ipText;
    const char* from;
    const char* to;
    uint16_t portFrom;
    uint16_t portTo;
};

// A failed ASSERT returns from this helper only; the calling test goes on with its next
// expectation.
void expectStatic(const HostRecord* record, const StaticExpectation& expected) {
    SCOPED_TRACE(expected.id);
    // The cast below is unchecked, so a record of the other kind has to stop here.
    ASSERT_EQ(record->kind, HostRecord::Static);
    const auto* resource = static_cast<const HostRecordStatic*>(record);
    EXPECT_EQ(resource->protocol, expected.protocol);
    EXPECT_EQ(resource->resourceId, expected.id);
    EXPECT_EQ(resource->resourceName, expected.name);
    // The address text is expected to stay empty for a static record, whose address is in
    // listenAddress instead.
    EXPECT_EQ(resource->ipText, "");
    EXPECT_EQ(resource->confirmConnections, expected.confirm);
    EXPECT_EQ(resource->resourcePort, expected.resourcePort);
    EXPECT_EQ(resource->listenPort, expected.listenPort);
    EXPECT_EQ(resource->listenAddress, ip(expected.listenAddress));
}

void expectDynamic(const HostRecord* record, const DynamicExpectation& expected) {
    SCOPED_TRACE(expected.id);
    ASSERT_EQ(record->kind, HostRecord::Dynamic);
    const auto* resource = static_cast<const HostRecordDynamic*>(record);
    EXPECT_EQ(resource->protocol, expected.protocol);
    EXPECT_EQ(resource->resourceId, expected.id);
    EXPECT_EQ(resource->resourceName, expected.name);
    EXPECT_EQ(resource->ipText, expected.ipText);
    EXPECT_FALSE(resource->confirmConnections);
    EXPECT_EQ(resource->ipFrom, ip(expected.from));
    EXPECT_EQ(resource->ipTo, ip(expected.to));
    EXPECT_EQ(resource->portFrom, expected.portFrom);
    EXPECT_EQ(resource->portTo, expected.portTo);
    EXPECT_EQ(resource->tcpListenAddress, ip("127.0.0.1"));
    EXPECT_EQ(resource->udpListenAddress, ip("127.0.0.1"));
    EXPECT_EQ(resource->tcpListenPort, 0);
    EXPECT_EQ(resource->udpListenPort, 0);
}

// Equal sizes are asserted first because expected is indexed in step with the list; the order of
// the commands is part of the comparison.
void expectCommands(const std::list<CommandEntry>& commands, const std::vector<CommandEntry>& expected) {
    ASSERT_EQ(commands.size(), expected.size());
    size_t index = 0;
    for (const CommandEntry& command : commands) {
        EXPECT_EQ(command.text, expected[index].text);
        EXPECT_EQ(command.runAsAdmin, expected[index].runAsAdmin) << command.text;
        ++index;
    }
}

// A null device means the rule must carry no application group; otherwise the group is compared by
// name.
void expectRule(const FirewallRule& rule, uint8_t protocol, uint8_t action, const char* device,
                const std::vector<AddressRange>& addresses, const std::vector<PortRange>& ports) {
    EXPECT_EQ(rule.protocol, protocol);
    EXPECT_EQ(rule.action, action);
    if (device == nullptr)
        EXPECT_TRUE(rule.device.isNull());
    else
        EXPECT_EQ(rule.device->getName(), device);
    // Copied into vectors so that a single comparison covers the number, order and bounds of the
    // ranges.
    EXPECT_EQ(std::vector<AddressRange>(rule.addresses.begin(), rule.addresses.end()), addresses);
    EXPECT_EQ(std::vector<PortRange>(rule.ports.begin(), rule.ports.end()), ports);
}

// The listener gets these codes even from the minimal document, which adds none of its own. The
// order matters, since whole vectors are compared.
const std::vector<uint32_t> kFixedSuppressions = {1032045, 1032046, 1032047, 1032048, 5030099};

TEST(ConfigReaderSample, StaffDocumentGivesTheWholeConfiguration) {
    // Has to be set before the read, because the path of the browser filter checked below begins
    // with this value. It stays set for the rest of the process.
    setenv("ProgramFiles", "/opt/programs", 1);
    ConfigRead read("staff");
    read.read(configDocument("staff.xml"));
    const ConfigCache& config = read.config;

    EXPECT_EQ(config.displayName, "Staff (test)");
    EXPECT_EQ(config.fallback, "staff-static");
    // An ASSERT, since records is indexed up to 4 below.
    ASSERT_EQ(config.resources.size(), 5u);
    std::vector<const HostRecord*> records;
    for (const auto& record : config.resources)
        records.push_back(record.get());
    expectStatic(records[0], {HostRecord::Tcp, "web.corp.test", "Intranet web", true, 80, 8080, "127.0.0.2"});
    expectStatic(records[1],
                 {HostRecord::Tcp, "desk01.corp.test", "desk01.corp.test", false, 3389, 3389, "127.0.0.3"});
    expectStatic(records[2], {HostRecord::Udp, "ntp.corp.test", "Time", false, 123, 10123, "127.0.0.4"});
    // The range text is split into its two bounds, and the ports cover 1 to 65535.
    expectDynamic(records[3], {HostRecord::Tcp, "corp-lan", "Corporate LAN", "10.20.0.1-10.20.255.254",
                               "10.20.0.1", "10.20.255.254", 1, 65535});
    expectDynamic(records[4],
                  {HostRecord::Udp, "voice", "voice", "10.30.0.5", "10.30.0.5", "10.30.0.5", 5060, 5061});
    EXPECT_TRUE(config.hasDynamicResource());

    // The mask 010: the maconly: command is dropped but takes its '0'; mstsc has no character left.
    expectCommands(config.startupCommands, {{"notepad.exe \"%TEMP%\\corp readme.txt\"", false},
                                            {"w32tm /resync", true},
                                            {"mstsc /v:127.0.0.3:[port3389]", false}});
    // No administrator mark is expected on the shutdown command.
    expectCommands(config.shutdownCommands, {{"explorer", false}});
    // The whole word is compared, so this also shows that no other command flag was set by this
    // document.
    EXPECT_EQ(config.commandFlags, ConfigCache::kMapsDrives);

    // The drives keep their order, and the paths are UTF-16 with the backslashes doubled only for
    // C++.
    ASSERT_EQ(read.load.mapDrives.size(), 2u);
    EXPECT_EQ(at(read.load.mapDrives, 0).share, u"\\\\files.corp.test\\public");
    EXPECT_EQ(at(read.load.mapDrives, 0).mountPoint, u"P:");
    EXPECT_TRUE(at(read.load.mapDrives, 0).useCachedCredentials);
    EXPECT_EQ(at(read.load.mapDrives, 1).share, u"\\\\files.corp.test\\scratch");
    EXPECT_EQ(at(read.load.mapDrives, 1).mountPoint, u"W:");
    EXPECT_FALSE(at(read.load.mapDrives, 1).useCachedCredentials);
    EXPECT_EQ(read.listener.signOnShares.size(), 2u);

    EXPECT_EQ(read.load.redirectUrl, "https://portal.corp.test/welcome");
    EXPECT_EQ(read.load.redirectTarget, "_self");
    // The document's own code comes first and the fixed ones follow it.
    std::vector<uint32_t> suppressed = {5030131};
    suppressed.insert(suppressed.end(), kFixedSuppressions.begin(), kFixedSuppressions.end());
    EXPECT_EQ(read.listener.suppressedCodes, suppressed);
    EXPECT_FALSE(read.listener.allAlertsSuppressed);

    ASSERT_EQ(config.localLookups.size(), 2u);
    EXPECT_EQ(at(config.localLookups, 0).name, "wiki.corp.test");
    EXPECT_EQ(at(config.localLookups, 0).address, ip("10.20.1.10"));
    // The pattern is kept as text, star included; reading does not expand it.
    EXPECT_EQ(at(config.localLookups, 1).name, "*.build.corp.test");
    EXPECT_EQ(at(config.localLookups, 1).address, ip("10.20.2.20"));
    EXPECT_TRUE(config.dnsForwarding);
    // Two suffixes are held in one string, separated by a space.
    EXPECT_EQ(config.dnsSuffix, "corp.test lab.corp.test");
    EXPECT_FALSE(config.winsForwarding);

    EXPECT_TRUE(config.acquireIp);
    EXPECT_TRUE(config.confirmStartupCommands);
    EXPECT_FALSE(config.restrictUserPreferences);
    EXPECT_FALSE(config.outlookPatch);
    EXPECT_EQ(read.load.checksum, "0123456789ABCDEF0123456789ABCDEF");

    // Only the remote-desktop bit is set. That sign-on goes into load.rdp, so ssoInfos, which
    // takes records when a file-share sign-on is present, stays empty.
    EXPECT_EQ(read.load.ssoFlags, ConfigCache::kSsoRemoteDesktop);
    EXPECT_TRUE(config.ssoInfos.empty());
    EXPECT_EQ(read.load.rdp.username, "alice");
    EXPECT_EQ(read.load.rdp.password, "rdp-Secret1");
    EXPECT_EQ(read.load.rdp.domain, "CORP");
    EXPECT_EQ(read.load.rdp.host, "127.0.0.3");
    EXPECT_EQ(read.load.rdp.port, 3389u);

    // Checked before use, as is the group found in it: dereferencing a null pointer would end the
    // test program instead of failing one test.
    ASSERT_FALSE(config.appFilterRegistry.isNull());
    const CountedPtr<AppFilterGroup> browsers = config.appFilterRegistry->findGroup("browsers");
    ASSERT_FALSE(browsers.isNull());
    ASSERT_EQ(browsers->getEntries().size(), 1u);
    const AppFilterRegistry::Entry& filter = browsers->getEntries().front();
    EXPECT_TRUE(filter.positive);
    // The value of ProgramFiles is put in front unchanged, so the result mixes its slashes with
    // the document's backslashes.
    EXPECT_EQ(filter.paths, std::list<std::string>{"/opt/programs\\Browser\\browser.exe"});
    EXPECT_EQ(filter.checksums, std::list<std::string>{"00112233445566778899aabbccddeeff"});

    ASSERT_EQ(config.outgoingRules.size(), 3u);
    // The address bounds span the whole of 10.20.x.x, and two separate ports become two ranges of
    // one port each.
    expectRule(*at(config.outgoingRules, 0), FirewallRule::kTcp, FirewallRule::kAccept, "browsers",
               {{ip("10.20.0.0"), ip("10.20.255.255")}}, {{80, 80}, {443, 443}});
    expectRule(*at(config.outgoingRules, 1), FirewallRule::kUdp, FirewallRule::kAccept, nullptr,
               {{ip("10.30.0.5"), ip("10.30.0.5")}}, {{5060, 5061}});
    // The widest rule: any address and ports 0 to 65535, tied to no application. The indexes also
    // check that it stays behind the two accepting rules.
    expectRule(*at(config.outgoingRules, 2), FirewallRule::kTcp, FirewallRule::kDeny, nullptr,
               {{0, 0xFFFFFFFFu}}, {{0, 65535}});
    ASSERT_EQ(config.incomingRules.size(), 1u);
    expectRule(*at(config.incomingRules, 0), FirewallRule::kTcp, FirewallRule::kAccept, nullptr,
               {{ip("10.20.0.0"), ip("10.20.255.255")}}, {{3389, 3389}});
}

// The expected values largely repeat those of the staff document, so a name or a "true" missed
// because of its case shows up as a default value or a missing entry.
TEST(ConfigReaderSample, LetterCaseOfNamesAndTrueIsIgnored) {
    ConfigRead read;
    read.read(configDocument("letter-case.xml"));
    const ConfigCache& config = read.config;
    EXPECT_EQ(config.displayName, "Letter case");
    ASSERT_EQ(config.resources.size(), 2u);
    expectStatic(config.resources.front().get(),
                 {HostRecord::Tcp, "web.corp.test", "web.corp.test", true, 80, 8080, "127.0.0.2"});
    expectDynamic(config.resources.back().get(),
                  {HostRecord::Tcp, "corp-lan", "corp-lan", "10.20.0.1-10.20.255.254", "10.20.0.1",
                   "10.20.255.254", 1, 65535});
    // The administrator mark must be found as well, not just the command text.
    expectCommands(config.startupCommands, {{"w32tm /resync", true}});
    EXPECT_TRUE(config.dnsForwarding);
    EXPECT_TRUE(config.winsForwarding);
    EXPECT_TRUE(config.acquireIp);
    ASSERT_EQ(config.incomingRules.size(), 1u);
    expectRule(*config.incomingRules.front(), FirewallRule::kTcp, FirewallRule::kAccept, nullptr,
               {{ip("10.20.0.0"), ip("10.20.255.255")}}, {{3389, 3389}});
}

// Pins the value of each setting when the document says nothing about it, so a changed default
// fails here.
TEST(ConfigReaderSample, MinimalDocumentKeepsEveryDefault) {
    // The display name expected below is the name passed here.
    ConfigRead read("minimal");
    read.read(configDocument("minimal-static.xml"));
    const ConfigCache& config = read.config;
    EXPECT_EQ(config.displayName, "minimal");
    EXPECT_EQ(config.fallback, "");
    ASSERT_EQ(config.resources.size(), 1u);
    expectStatic(config.resources.front().get(),
                 {HostRecord::Udp, "dns.corp.test", "dns.corp.test", false, 53, 53, "127.5.6.7"});
    EXPECT_FALSE(config.hasDynamicResource());
    EXPECT_TRUE(config.startupCommands.empty());
    EXPECT_TRUE(config.shutdownCommands.empty());
    EXPECT_EQ(config.commandFlags, 0u);
    EXPECT_TRUE(read.load.mapDrives.empty());
    EXPECT_EQ(read.load.redirectUrl, "");
    EXPECT_EQ(read.listener.suppressedCodes, kFixedSuppressions);
    EXPECT_TRUE(config.localLookups.empty());
    EXPECT_FALSE(config.dnsForwarding);
    EXPECT_EQ(config.dnsSuffix, "");
    EXPECT_FALSE(config.winsForwarding);
    EXPECT_FALSE(config.acquireIp);
    // The one switch here that is on by default; the others checked in this test start out false.
    EXPECT_TRUE(config.confirmStartupCommands);
    EXPECT_FALSE(config.restrictUserPreferences);
    EXPECT_EQ(read.load.checksum, "");
    EXPECT_EQ(read.load.ssoFlags, 0u);
    // The registry exists even without filters, so an empty group list, not a null pointer, stands
    // for "no filters".
    ASSERT_FALSE(config.appFilterRegistry.isNull());
    EXPECT_TRUE(config.appFilterRegistry->getGroups().empty());
    EXPECT_TRUE(config.incomingRules.empty());
    EXPECT_TRUE(config.outgoingRules.empty());
}

// Skipping a dynamic resource leaves out its record but not the sign-on data inside it.
TEST(ConfigReaderSample, FallbackLoadSkipsDynamicResourcesButReadsTheirSignOn) {
    ClientConfigurationReader::Settings fallback;
    fallback.skipDynamic = true;
    ConfigRead skipped;
    skipped.read(configDocument("fallback-dynamic-only.xml"), fallback);
    // An empty list is a success here, although a normal load refuses a document whose Resources
    // element is empty.
    EXPECT_TRUE(skipped.config.resources.empty());
    EXPECT_EQ(skipped.load.ssoFlags, ConfigCache::kSsoFileShare);
    ASSERT_EQ(skipped.config.ssoInfos.size(), 1u);
    const SSOInfo& info = skipped.config.ssoInfos.front();
    EXPECT_TRUE(info.perUserShare);
    // The path ends in the user name, which goes with perUserShare being set.
    EXPECT_EQ(info.share, u"\\\\files.corp.test\\home\\alice");
    EXPECT_EQ(info.driveLetter, u"H:");
    EXPECT_EQ(info.username, u"alice");
    EXPECT_EQ(info.domain, u"CORP");
    EXPECT_EQ(info.name, u"CORP");
    EXPECT_EQ(info.flags, 0u);

    // The same document in a normal load yields the resource, which shows that the setting, and
    // not the document, emptied the list above. A fresh ConfigRead keeps the two results apart.
    ConfigRead full;
    full.read(configDocument("fallback-dynamic-only.xml"));
    ASSERT_EQ(full.config.resources.size(), 1u);
    expectDynamic(full.config.resources.front().get(),
                  {HostRecord::Tcp, "corp-lan", "corp-lan", "10.20.0.1-10.20.255.254", "10.20.0.1",
                   "10.20.255.254", 443, 443});
}

} // namespace
