// test-label: unit
// What the flush module acts on: the administrator's values in HKLM, and the DNS command that
// stands when none was set.
#include "quillon/flush/FlushSettings.h"
#include "quillon/execute/HelperExecute.h"
#include "quillon/protocol/HelperProperty.h"

#include "platform/registry/Registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Checks how the flush settings are read. The tests write values under HELPER_QUILLON_KEY in HKLM
// through the registry functions, call helper_flush_settings and compare the three fields it
// returns. The last test goes past the registry: it builds program folders under AMBREL_ROOT and
// hands search paths made of them to helper_flush_default_dns_command. AMBREL_ROOT must therefore
// be set, and the first test counts on none of the three values being there yet.
void setText(const char* name, const std::string& text) {
    platform::HKEY key = nullptr;
    ASSERT_EQ(platform::regCreateKey(platform::HKEY_LOCAL_MACHINE, HELPER_QUILLON_KEY, &key), 0);
    EXPECT_EQ(platform::regSetStringValue(key, name, text), 0);
    platform::regCloseKey(key);
}

std::string makeFolder(const std::string& name) {
    const std::string folder = std::string(std::getenv("AMBREL_ROOT")) + "/" + name;
    fs::create_directories(folder);
    return folder;
}

// The stream is a temporary, so the file is written and closed before its mode is set. The mode
// alone decides whether the program counts as usable; it is not run here.
void makeProgram(const std::string& path, fs::perms mode) {
    std::ofstream(path) << "#!/bin/sh\n";
    fs::permissions(path, mode);
}

TEST(FlushSettings, WithoutValuesTheResolverRecordAndTheDefaultCommandsStand) {
    const FlushSettings settings = helper_flush_settings();
    EXPECT_EQ(settings.service, "DNSCache");
    EXPECT_EQ(settings.winsCommand, "");
    // Compared with the function's own result and not with a fixed text, because the default
    // depends on which programs the machine has.
    EXPECT_EQ(settings.dnsCommand, helper_flush_default_dns_command(HELPER_EXECUTE_PATH));
}

TEST(FlushSettings, ValuesOfTheAdministratorAreTakenAnEmptyOneMeaningNothingToRun) {
    setText(HELPER_FLUSH_SERVICE_VALUE, "nscd");
    setText(HELPER_FLUSH_NETBIOS_VALUE, "/usr/bin/true --netbios");
    setText(HELPER_FLUSH_DNS_VALUE, "");
    FlushSettings settings = helper_flush_settings();
    EXPECT_EQ(settings.service, "nscd");
    EXPECT_EQ(settings.winsCommand, "/usr/bin/true --netbios");
    EXPECT_EQ(settings.dnsCommand, "");

    // An empty record name names nothing: the default stays.
    setText(HELPER_FLUSH_SERVICE_VALUE, "");
    // Written after a first read, so this also shows that each call reads the registry anew. The
    // quotes must come back untouched, since they keep the path with a blank in one piece.
    setText(HELPER_FLUSH_DNS_VALUE, "\"/opt/a b/flush\" --all");
    settings = helper_flush_settings();
    EXPECT_EQ(settings.service, "DNSCache");
    EXPECT_EQ(settings.dnsCommand, "\"/opt/a b/flush\" --all");
}

TEST(FlushSettings, ValueOfAnotherTypeIsTakenForAbsent) {
    platform::HKEY key = nullptr;
    ASSERT_EQ(platform::regCreateKey(platform::HKEY_LOCAL_MACHINE, HELPER_QUILLON_KEY, &key), 0);
    EXPECT_EQ(platform::regSetDwordValue(key, HELPER_FLUSH_NETBIOS_VALUE, 1), 0);
    // The length of 4 keeps both zero bytes in the string; without it the text would end at the
    // first one, as "x".
    EXPECT_EQ(platform::regSetStringValue(key, HELPER_FLUSH_DNS_VALUE, std::string("x\0y\0", 4),
                                          platform::REG_MULTI_SZ),
              0);
    platform::regCloseKey(key);
    const FlushSettings settings = helper_flush_settings();
    EXPECT_EQ(settings.winsCommand, "");
    EXPECT_EQ(settings.dnsCommand, helper_flush_default_dns_command(HELPER_EXECUTE_PATH));
}

TEST(FlushSettings, DefaultDnsCommandIsTheResolverToolFoundOnThePath) {
    const std::string none = makeFolder("none");
    const std::string found = makeFolder("found");
    makeProgram(found + "/resolvectl", fs::perms::owner_all);
    const std::string blank = makeFolder("with blank");
    makeProgram(blank + "/resolvectl", fs::perms::owner_all);
    const std::string unusable = makeFolder("unusable");
    // Readable and writable but without the execute bit: finding the name is not enough.
    makeProgram(unusable + "/resolvectl", fs::perms::owner_read | fs::perms::owner_write);
    const std::string folderNamed = makeFolder("folder-named");
    // A folder usually carries execute bits too, so this case fails if only the permission is
    // looked at.
    fs::create_directories(folderNamed + "/resolvectl");
    struct Case {
        std::string searchPath;
        std::string expected;
    };
    const Case cases[] = {
        {"", ""},
        {none, ""},
        {none + ":" + found, found + "/resolvectl flush-caches"},
        {found + ":" + blank, found + "/resolvectl flush-caches"},
        {blank, "\"" + blank + "/resolvectl\" flush-caches"},
        {unusable, ""},
        {folderNamed, ""},
        // A relative entry would depend on the folder the service runs in.
        {"found", ""},
    };
    const std::string previous = fs::current_path();
    // From here "found" does lead to a folder with a usable program, so the empty result for it
    // comes from the refusal of relative entries and not from a folder that is missing.
    fs::current_path(std::getenv("AMBREL_ROOT"));
    for (const Case& item : cases) {
        SCOPED_TRACE(item.searchPath);
        EXPECT_EQ(helper_flush_default_dns_command(item.searchPath), item.expected);
    }
    // The working folder belongs to the whole process, so it is put back for the tests that
    // follow.
    fs::current_path(previous);
}

} // namespace
