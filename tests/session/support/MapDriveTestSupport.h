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
std::string childProgram();

// A random GUID as the names are made: 8-4-4-4-12 lower-case hexadecimal digits, version 4.
bool isGuidText(const std::string& guid);

std::u16string text(const char16_t* value);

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

    NetworkDriveCalls table();
};

MapDriveEntry drive(const std::u16string& share, const std::u16string& mountPoint, bool cached = false,
                    SSOInfo* sso = nullptr);

SSOInfo corpAlice(const std::u16string& share, const std::u16string& letter);

// A ProxyClient over the fake application whose drive services the test sets up first.
class MapDriveFixture : public testing::Test {
protected:
    void makeClient(const std::function<void(MapDriveServices&)>& adjust = nullptr);
    std::list<std::u16string> map(const std::list<MapDriveEntry>& entries, ServerEntry* server = nullptr);

    ScopedAmbrelRoot root;
    FakeAmbrel app;
    ScriptedDrives drives;
    RecordedLogLines log;
    std::unique_ptr<ProxyClient> client;
};

} // namespace drivetest
