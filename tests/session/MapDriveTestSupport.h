/*
 * Lets tests drive the client's drive mapping without touching a real network drive. The fixture
 * hands the client a table of calls whose functions lead back to its ScriptedDrives, which records
 * the arguments and lets the script choose the result and access name. A test sets up the client
 * first, then maps entries and compares the returned names and the recorded calls. Small builders
 * supply the entries and sign-on records.
 */
#pragma once

// Drive mapping over scripted network-drive calls: every call is recorded, and a script answers
// (by default the drive is mapped to its letter, or to "Z:" without one).
#include "fixtures/fakes/FakeAmbrel.h"
#include "fixtures/log/RecordedLogLines.h"
#include "fixtures/process/ScopedAmbrelRoot.h"
#include "session/config/MapDriveEntry.h"
#include "session/config/SSOInfo.h"
#include "session/drives/NetworkDriveCalls.h"
#include "session/hub/ProxyClient.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

namespace drivetest {

// The Given flags tell a null pointer from an empty string, which look the same once stored as
// text. The field order must match the brace list in table().
struct UseCall {
    bool localGiven = false;
    std::u16string local;
    std::u16string remote;
    uint32_t type = 0;
    uint32_t scope = 0;
    uint32_t displayType = 0;
    uint32_t usage = 0;
    bool userGiven = false;
    std::u16string user;
    bool passwordGiven = false;
    std::u16string password;
    uint32_t flags = 0;
    uint32_t accessNameSize = 0;
};

struct CancelCall {
    std::u16string name;
    uint32_t flags = 0;
    bool force = false;
};

// The child program the hand-off tests start, built beside the test programs.
inline std::string childProgram() {
    // Resolved from the running test's own executable, so the working directory does not matter.
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "mapdrive_test_child").string();
}

// A random GUID as the names are made: 8-4-4-4-12 lower-case hexadecimal digits, version 4.
inline bool isGuidText(const std::string& guid) {
    // The length test comes first so that the fixed indexes are valid. Index 14 holds the version
    // digit, and index 19 the variant, which must be 8, 9, a or b.
    if (guid.size() != 36 || guid[14] != '4' || std::string("89ab").find(guid[19]) == std::string::npos)
        return false;
    for (size_t i = 0; i < guid.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? guid[i] != '-' : std::string("0123456789abcdef").find(guid[i]) == std::string::npos)
            return false;
    }
    return true;
}

inline std::u16string text(const char16_t* value) {
    return value != nullptr ? value : u"";
}

class ScriptedDrives {
public:
    // Answers one call: the result, and the access name when it is 0.
    std::function<uint32_t(const UseCall& call, std::u16string& accessName)> script =
        [](const UseCall& call, std::u16string& accessName) {
            accessName = call.localGiven ? call.local : u"Z:";
            return 0u;
        };
    std::vector<UseCall> uses;
    std::vector<CancelCall> cancels;

    // The functions capture this object, so it must stay in place and outlive whatever holds the
    // table. The script is looked up at each call, so a test may replace it after the client is
    // made.
    NetworkDriveCalls table() {
        NetworkDriveCalls calls;
        calls.useConnection = [this](void*, const platform::NetResource& resource, const char16_t* password,
                                     const char16_t* user, uint32_t flags, char16_t* accessName,
                                     uint32_t* accessNameSize, uint32_t*) {
            UseCall call{resource.localName != nullptr,
                         text(resource.localName),
                         text(resource.remoteName),
                         resource.type,
                         resource.scope,
                         resource.displayType,
                         resource.usage,
                         user != nullptr,
                         text(user),
                         password != nullptr,
                         text(password),
                         flags,
                         *accessNameSize};
            // Recorded before the script answers, so refused calls are kept too and the script
            // already finds the current call last in uses.
            uses.push_back(call);
            std::u16string access;
            const uint32_t result = script(call, access);
            if (result == 0) {
                // Reached only on success; after a failure the caller's buffer stays untouched.
                // The copy moves no terminator, so "Z:" takes three units with the one added
                // below, and a scripted name must fit the caller's buffer with it.
                std::copy(access.begin(), access.end(), accessName);
                accessName[access.size()] = u'\0';
            }
            return result;
        };
        calls.cancelConnection = [this](const char16_t* name, uint32_t flags, bool force) {
            cancels.push_back({text(name), flags, force});
            return 0u;
        };
        return calls;
    }
};

inline MapDriveEntry drive(const std::u16string& share, const std::u16string& mountPoint, bool cached = false,
                           SSOInfo* sso = nullptr) {
    MapDriveEntry entry;
    entry.share = share;
    entry.mountPoint = mountPoint;
    entry.useCachedCredentials = cached;
    entry.ssoRecord = sso;
    return entry;
}

inline SSOInfo corpAlice(const std::u16string& share, const std::u16string& letter) {
    SSOInfo sso;
    sso.flags = 3;
    sso.share = share;
    sso.driveLetter = letter;
    sso.domain = u"CORP";
    sso.username = u"alice";
    sso.password = u"s3cret";
    return sso;
}

// A ProxyClient over the fake application whose drive services the test sets up first.
class MapDriveFixture : public testing::Test {
protected:
    void makeClient(const std::function<void(MapDriveServices&)>& adjust = nullptr) {
        ProxyClientServices services;
        services.app = &app;
        // Filled in before adjust runs, so a test can replace these calls as well as the other
        // drive services.
        services.drives.calls = drives.table();
        if (adjust)
            adjust(services.drives);
        client = std::make_unique<ProxyClient>(services);
    }
    std::list<std::u16string> map(const std::list<MapDriveEntry>& entries, ServerEntry* server = nullptr) {
        std::list<std::u16string> mapped;
        // A false result fails the test but does not stop it, so the names collected so far are
        // still returned.
        EXPECT_TRUE(client->configMappedDrives(entries, mapped, server));
        return mapped;
    }

    ScopedAmbrelRoot root;
    FakeAmbrel app;
    ScriptedDrives drives;
    RecordedLogLines log;
    // Declared last and so destroyed first, while the application, the scripted drives and the log
    // it may use still exist.
    std::unique_ptr<ProxyClient> client;
};

} // namespace drivetest
