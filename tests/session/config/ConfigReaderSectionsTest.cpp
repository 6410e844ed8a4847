// test-label: unit
// One section of the document at a time (the full samples are in data/configs).
#include "fixtures/log/LogLineCollector.h"
#include "fixtures/log/RecordedLogLines.h"
#include "fixtures/process/ScopedAmbrelRoot.h"
#include "session/support/ConfigTestSupport.h"

#include "base/log/Logger.h"
#include "base/system/RegistryUtilities.h"
#include "qrtp/filters/AppFilterRegistry.h"
#include "session/config/ConfigDump.h"

#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <iterator>
#include <vector>

namespace {

// A static resource followed by the given sections.
std::string documentWith(const std::string& sections, const std::string& resourceExtra = "") {
    // The valid static resource is there because the reader refuses a document without resources.
    // resourceExtra lands inside that resource, while sections follow the Resources element.
    return "<ClientConfiguration><Resources>" + staticResource(kValidStaticItems + resourceExtra) +
           "</Resources>" + sections + "</ClientConfiguration>";
}

// Returns the caller's own object, so a check can be chained onto the call; the reference lives no
// longer than that object.
ConfigRead& readInto(ConfigRead& read, const std::string& sections,
                     ClientConfigurationReader::Settings settings = {}) {
    read.read(documentWith(sections), settings);
    return read;
}

// Turns the entries into pairs, which compare and print without any operators on CommandEntry.
std::vector<std::pair<std::string, bool>> commandsOf(const std::list<CommandEntry>& commands) {
    std::vector<std::pair<std::string, bool>> out;
    for (const CommandEntry& command : commands)
        out.emplace_back(command.text, command.runAsAdmin);
    return out;
}

// In the first row the third command has no mask character left and runs without administrator
// rights. In the second the dropped maconly: command uses up the 'x', leaving '1' for b. In the
// third the prefix is matched in any case and removed, and a command with winonly: in its middle
// is dropped.
TEST(ConfigReaderSections, CommandMasksAndPlatformPrefixes) {
    struct Case {
        const char* section;
        std::vector<std::pair<std::string, bool>> startup;
    } cases[] = {
        {"<StartupCommands><CommandsMask>10</CommandsMask><Command>a</Command><Command>b</Command>"
         "<Command>c</Command></StartupCommands>",
         {{"a", true}, {"b", false}, {"c", false}}},
        {"<StartupCommands><CommandsMask>x1</CommandsMask><Command>maconly:a</Command><Command>b</Command>"
         "</StartupCommands>",
         {{"b", true}}},
        {"<StartupCommands><Command>WINONLY:notepad.exe</Command><Command>linuxOnly:x</Command>"
         "<Command>run winonly:x</Command><command>lower</command></StartupCommands>",
         {{"notepad.exe", false}, {"lower", false}}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.section);
        ConfigRead read;
        EXPECT_EQ(commandsOf(readInto(read, test.section).config.startupCommands), test.startup);
    }
}

TEST(ConfigReaderSections, JavaCommandsNeedJavaWebStart) {
    // Set up before the first read, since the first half of the test needs Java Web Start to be
    // absent until the key is written further down.
    ScopedAmbrelRoot root;
    const char* const sections = "<StartupCommands><Command>javaws https://app.corp.test/a.jnlp</Command>"
                                 "</StartupCommands><ShutdownCommands><Command>JavaWS -uninstall</Command>"
                                 "</ShutdownCommands>";
    ClientConfigurationReader::Settings settings;
    settings.javaDownloadUrl = "https://java.example.test/download";

    ConfigRead missing;
    readInto(missing, sections, settings);
    // The startup command gives way to the download address, while the shutdown command stays as
    // written.
    EXPECT_EQ(commandsOf(missing.config.startupCommands),
              (std::vector<std::pair<std::string, bool>>{{"https://java.example.test/download", false}}));
    EXPECT_EQ(commandsOf(missing.config.shutdownCommands),
              (std::vector<std::pair<std::string, bool>>{{"JavaWS -uninstall", false}}));
    EXPECT_EQ(missing.config.commandFlags, ConfigCache::kOpenBlankFirst);
    // One report is expected although two commands name javaws.
    EXPECT_EQ(missing.listener.javaReports, 1);

    // A drive to map sets the flags word to its own bit, dropping the Java one.
    ConfigRead withDrive;
    readInto(withDrive,
             std::string(sections) + "<MapDrives><MapDrive><Share>\\\\s\\x</Share></MapDrive></MapDrives>");
    EXPECT_EQ(withDrive.config.commandFlags, ConfigCache::kMapsDrives);

    // The length 10 is the nine characters of the value and its terminating zero. A failed write
    // stops the test, as the rest would only repeat the case without Java.
    ASSERT_EQ(
        writeRegistryString(platform::HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\JNLPFile", "", "JNLP File", 10),
        0);
    // With the key in place the same sections and settings keep the command, set no flag and
    // report nothing.
    ConfigRead installed;
    readInto(installed, sections, settings);
    EXPECT_EQ(commandsOf(installed.config.startupCommands),
              (std::vector<std::pair<std::string, bool>>{{"javaws https://app.corp.test/a.jnlp", false}}));
    EXPECT_EQ(installed.config.commandFlags, 0u);
    EXPECT_EQ(installed.listener.javaReports, 0);
}

// A code of 0 adds nothing, "*" sets the flag for all alerts and adds no code, and "12x" is read
// up to its first non-digit, giving 12.
TEST(ConfigReaderSections, SuppressedErrorCodes) {
    struct Case {
        const char* section;
        bool all;
        std::vector<uint32_t> codes;
    } cases[] = {
        {"<SuppressedErrorCodes><error-code>0</error-code></SuppressedErrorCodes>", false, {}},
        {"<SuppressedErrorCodes><error-code>*</error-code><error-code>12x</error-code></"
         "SuppressedErrorCodes>",
         true,
         {12}},
        {"", false, {}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.section);
        ConfigRead read;
        readInto(read, test.section);
        std::vector<uint32_t> expected = test.codes;
        // The fixed codes follow the document's own in each row, even when all alerts are
        // suppressed.
        for (uint32_t code : {1032045u, 1032046u, 1032047u, 1032048u, 5030099u})
            expected.push_back(code);
        EXPECT_EQ(read.listener.allAlertsSuppressed, test.all);
        EXPECT_EQ(read.listener.suppressedCodes, expected);
    }
}

// An absent option or one without a value keeps its default, and an option without a name changes
// nothing. "TRUE" counts as true, "yes" does not.
TEST(ConfigReaderSections, DocumentOptions) {
    struct Case {
        const char* section;
        bool confirm;
        bool acquire;
        bool restrict;
        bool outlook;
    } cases[] = {
        {"", true, false, false, false},
        {"<option name=\"startup-command-confirm\" value=\"false\"/>", false, false, false, false},
        {"<option name=\"startup-command-confirm\"/><option value=\"true\"/>", true, false, false, false},
        {"<option name=\"acquire-ip\" value=\"TRUE\"/><option name=\"restrictUserPreferences\" "
         "value=\"true\"/>",
         true, true, true, false},
        {"<option name=\"win2k-outlook-patch\" value=\"true\"/><option name=\"debug-logging\" value=\"x\"/>",
         true, false, false, true},
        {"<option name=\"win2k-outlook-patch\" value=\"yes\"/>", true, false, false, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.section);
        ConfigRead read;
        const ConfigCache& config = readInto(read, test.section).config;
        EXPECT_EQ(config.confirmStartupCommands, test.confirm);
        EXPECT_EQ(config.acquireIp, test.acquire);
        EXPECT_EQ(config.restrictUserPreferences, test.restrict);
        EXPECT_EQ(config.outlookPatch, test.outlook);
        // The listener is called once when the patch is switched on and not at all otherwise.
        EXPECT_EQ(read.listener.outlookJoins, test.outlook ? 1 : 0);
    }
}

// Puts several small sections into one document, with repeated, incomplete and malformed entries
// among the good ones. The read must succeed all the same, passing over what it cannot use.
TEST(ConfigReaderSections, SmallSections) {
    ConfigRead read;
    readInto(
        read,
        "<Redirects><Redirect url=\"u1\"/><Redirect url=\"u2\" target=\"t2\"/></Redirects>"
        "<LocalLookups><LocalLookup><name>a</name></LocalLookup>"
        "<LocalLookup><name>b</name><ip>255.255.255.255</ip></LocalLookup>"
        "<LocalLookup><name>c</name><ip>10.0.0.256</ip></LocalLookup>"
        "<LocalLookup><ip>10.0.0.1</ip></LocalLookup>"
        "<LocalLookup><name>d*</name><ip>10.1</ip></LocalLookup></LocalLookups>"
        "<DNSSuffix/><DNSForwarding value=\"yes\"/>"
        "<access-point-info name=\"checksum\" value=\"A\"/><access-point-info name=\"other\" value=\"B\"/>"
        "<access-point-info name=\"checksum\" value=\"C\"/>"
        "<device key=\"k1\" positive=\"true\"/><device key=\"k2\" checksums=\"x\"/>"
        "<device key=\"k3\" positive=\"no\" checksums=\"a,b\"/>");
    // Of two redirects the first counts; the target stays empty rather than being taken from the
    // second.
    EXPECT_EQ(read.load.redirectUrl, "u1");
    EXPECT_EQ(read.load.redirectTarget, "");
    ASSERT_EQ(read.config.localLookups.size(), 1u);
    EXPECT_EQ(read.config.localLookups.front().name, "d*");
    EXPECT_EQ(read.config.localLookups.front().address, htonl(0x0A000001));
    EXPECT_EQ(read.config.dnsSuffix, "");
    EXPECT_FALSE(read.config.dnsForwarding);
    // Here the last entry wins, unlike the redirects; the one named "other" is ignored.
    EXPECT_EQ(read.load.checksum, "C");
    const auto& groups = read.config.appFilterRegistry->getGroups();
    // k1 has neither paths nor checksums and k2 no positive attribute, so only k3 becomes a group.
    // Its "no" is read as false, and its checksums are split at the comma.
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups.front()->getName(), "k3");
    EXPECT_FALSE(groups.front()->getEntries().front().positive);
    EXPECT_EQ(groups.front()->getEntries().front().checksums, (std::list<std::string>{"a", "b"}));
}

// The first entry has attributes that are present but empty, the second lacks most of them, and
// the remote-desktop entry has no password.
TEST(ConfigReaderSections, ResourceSignOnRecords) {
    const std::string signOn =
        "<SSOSMB><ssoinfo name=\"N\" domain=\"\" username=\"u\" password=\"p\" share=\"\\\\s\\[$IUID]\" "
        "driveLetter=\"\" userlocked=\"\" domainlocked=\"\"/>"
        "<ssoinfo name=\"M\" share=\"\\\\s\\m\"/></SSOSMB>"
        "<SSORDP><ssoinfo username=\"r\" domain=\"D\"/></SSORDP><port>3390</port>";
    ConfigRead read;
    read.read(documentWith("", signOn));
    EXPECT_EQ(read.load.ssoFlags, ConfigCache::kSsoFileShare | ConfigCache::kSsoRemoteDesktop);
    // Both lists feed both kinds of record when the resource has both elements.
    ASSERT_EQ(read.config.ssoInfos.size(), 3u);
    const SSOInfo& first = read.config.ssoInfos[0];
    // Presence is what counts: domain, userlocked and domainlocked are all empty in the document
    // and still set their flags.
    EXPECT_EQ(first.flags, SSOInfo::kDomainGiven | SSOInfo::kUserLocked | SSOInfo::kDomainLocked);
    // An empty domain is filled from the name attribute.
    EXPECT_EQ(first.domain, u"N");
    // The share counts as per user although its marker, in this spelling, is left in the text.
    EXPECT_TRUE(first.perUserShare);
    EXPECT_EQ(first.share, u"\\\\s\\[$IUID]"); // only the exact spelling is replaced
    EXPECT_EQ(first.driveLetter, u"");
    EXPECT_EQ(first.password, u"p");
    const SSOInfo& second = read.config.ssoInfos[1];
    EXPECT_EQ(second.share, u""); // no user name: no share
    EXPECT_EQ(second.username, u"");
    EXPECT_FALSE(second.perUserShare);
    // The values are those of the SSORDP entry, not of the two file-share entries that come before
    // it.
    EXPECT_EQ(read.load.rdp.username, "r");
    EXPECT_EQ(read.load.rdp.password, "");
    EXPECT_EQ(read.load.rdp.domain, "D");
    EXPECT_EQ(read.load.rdp.host, "127.0.0.1");
    // Taken from the port element placed inside the resource next to the sign-on.
    EXPECT_EQ(read.load.rdp.port, 3390u);
}

// Filters past the 128th can match no program; thousands of them are said in one line, not one each.
TEST(ConfigReaderSections, FiltersPastTheLimitAreCountedInOneWarning) {
    std::string devices;
    for (int i = 0; i < 5000; ++i)
        devices += "<device key=\"g" + std::to_string(i) + "\" positive=\"true\" paths=\"*\"/>";
    // Must exist before the read, or the warning would be missed.
    RecordedLogLines log;
    ConfigRead read;
    readInto(read, devices);
    // 5000 filters less the 128 that have a bit leave 4872.
    EXPECT_EQ(read.config.appFilterRegistry->filtersWithoutBit(), 4872u);
    EXPECT_TRUE(log.has(2, "4872 application filters after the first 128 match no program"));
    const std::string all = log.all();
    size_t warnings = 0;
    // Counts how often the phrase occurs; starting again one character further on keeps the loop
    // from finding the same place twice.
    for (size_t at = all.find("match no program"); at != std::string::npos;
         at = all.find("match no program", at + 1))
        ++warnings;
    EXPECT_EQ(warnings, 1u);
}

TEST(ConfigReaderSections, DumpMasksEveryPassword) {
    // Declared first because the collector keeps a pointer to it, so it has to outlive the
    // logger's module.
    std::vector<std::string> lines;
    {
        // The inner block gives the mutex back before the reads, which may log themselves.
        ScopedLock lock(Logger::getMutex());
        Logger::getInstance()->addModule("capture", new LogLineCollector(&lines));
    }
    // The attribute is spelt PassWord in the second element, and the document below adds a
    // password on an element named Other, so masking may depend neither on letter case nor on a
    // known element.
    const std::string signOn = "<SSOSMB><ssoinfo name=\"N\" username=\"u\" password=\"smb-Secret\"/></SSOSMB>"
                               "<SSORDP><ssoinfo name=\"N\" PassWord=\"rdp-Secret\"/></SSORDP>";
    const std::string document = documentWith("<Other password=\"other-Secret\">kept text</Other>", signOn);
    ClientConfigurationReader::Settings quiet;
    ConfigRead unlogged;
    unlogged.read(document, quiet);
    // With dumpConfig off the reader must write no log line at all; this also gives the later
    // count of 1 a clean start.
    EXPECT_TRUE(lines.empty());

    ClientConfigurationReader::Settings dump;
    dump.dumpConfig = true;
    ConfigRead logged;
    logged.read(document, dump);
    {
        // Dropping the logger detaches the collector, so nothing is added to lines while it is
        // examined.
        ScopedLock lock(Logger::getMutex());
        Logger::releaseInstance();
    }
    ASSERT_EQ(lines.size(), 1u);
    const std::string& line = lines.front();
    // One record, one line: the document's own line ends are escapes.
    EXPECT_NE(line.find("[dumpconfig set] Dump configuration:\\r\\n"), std::string::npos);
    // The first line end found is also the last character, so there is exactly one in the record.
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    // Ordinary text and user names must survive; a dump that blanked everything would pass the
    // checks on the secrets alone.
    EXPECT_NE(line.find("kept text"), std::string::npos);
    EXPECT_NE(line.find("username=\"u\""), std::string::npos);
    for (const char* secret : {"smb-Secret", "rdp-Secret", "other-Secret"})
        EXPECT_EQ(line.find(secret), std::string::npos) << secret;
    size_t masked = 0;
    for (size_t at = line.find(kMaskedPassword); at != std::string::npos;
         at = line.find(kMaskedPassword, at + 1))
        ++masked;
    // One mask for each of the three passwords; a password attribute simply left out would pass
    // the search above but not this count.
    EXPECT_EQ(masked, 3u);
    // The reading itself still sees the passwords.
    EXPECT_EQ(logged.load.rdp.password, "rdp-Secret");
}

} // namespace
