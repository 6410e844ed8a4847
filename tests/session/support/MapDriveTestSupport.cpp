/*
 * Lets drive mapping run without touching real network drives. The table made by ScriptedDrives
 * turns each connect call into a UseCall, asks the script for the result and passes its access
 * name back; cancel calls are recorded and succeed. MapDriveFixture puts that table into a
 * ProxyClient, so makeClient() must come before map(). The table points back at its
 * ScriptedDrives, which must outlive it.
 */
#include "session/support/MapDriveTestSupport.h"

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

// Found through the running executable, so the working directory does not matter.
std::string childProgram() {
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "mapdrive_test_child").string();
}

// Index 14 is the version digit and index 19 the variant digit. The size is tested first so that
// both exist; upper-case digits are refused.
bool isGuidText(const std::string& guid) {
    if (guid.size() != 36 || guid[14] != '4' || std::string("89ab").find(guid[19]) == std::string::npos)
        return false;
    for (size_t i = 0; i < guid.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? guid[i] != '-' : std::string("0123456789abcdef").find(guid[i]) == std::string::npos)
            return false;
    }
    return true;
}

// Null becomes empty text, which is why UseCall keeps separate flags such as localGiven to tell
// the two apart.
std::u16string text(const char16_t* value) {
    return value != nullptr ? value : u"";
}

NetworkDriveCalls ScriptedDrives::table() {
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
        // Recorded before the script runs, so a script that looks at uses finds its own call as
        // the last one.
        uses.push_back(call);
        std::u16string access;
        const uint32_t result = script(call, access);
        // An access name is written only on success; any other result leaves the caller's buffer
        // as it was.
        if (result == 0) {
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

MapDriveEntry drive(const std::u16string& share, const std::u16string& mountPoint, bool cached,
                    SSOInfo* sso) {
    MapDriveEntry entry;
    entry.share = share;
    entry.mountPoint = mountPoint;
    entry.useCachedCredentials = cached;
    entry.ssoRecord = sso;
    return entry;
}

SSOInfo corpAlice(const std::u16string& share, const std::u16string& letter) {
    SSOInfo sso;
    sso.flags = 3;
    sso.share = share;
    sso.driveLetter = letter;
    sso.domain = u"CORP";
    sso.username = u"alice";
    sso.password = u"s3cret";
    return sso;
}

void MapDriveFixture::makeClient(const std::function<void(MapDriveServices&)>& adjust) {
    ProxyClientServices services;
    services.app = &app;
    services.drives.calls = drives.table();
    // Runs after the scripted calls are in place and before the client is made, so a test can
    // replace single calls.
    if (adjust)
        adjust(services.drives);
    client = std::make_unique<ProxyClient>(services);
}

std::list<std::u16string> MapDriveFixture::map(const std::list<MapDriveEntry>& entries, ServerEntry* server) {
    std::list<std::u16string> mapped;
    EXPECT_TRUE(client->configMappedDrives(entries, mapped, server));
    return mapped;
}

} // namespace drivetest
