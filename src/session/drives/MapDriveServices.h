#pragma once

#include "base/system/CPriviledgeSeries.h"
#include "platform/tls/Crypto.h"
#include "session/drives/CGuidGen.h"
#include "session/drives/NetworkDriveCalls.h"

#include <cstdint>
#include <functional>
#include <string>

// What drive mapping is given: the network-drive calls, and for the hand-off to a child the
// program, how it is started, the random source of the names and the waits.
struct MapDriveServices {
    using StartChild =
        std::function<bool(const std::u16string& commandLine, int* pid, std::u16string* errors)>;

    NetworkDriveCalls calls;
    // The child's program; empty: this program's own executable.
    std::string childProgram;
    // Starts the command line as the desktop user; the child's pid, or false with errno set.
    StartChild startChild = [](const std::u16string& commandLine, int* pid, std::u16string* errors) {
        platform::StartupInfo startup;
        platform::ProcessInformation information;
        CPriviledgeSeries privileges;
        if (!privileges.RunAsDesktopUser(nullptr, commandLine.c_str(), nullptr, &startup, &information,
                                         errors))
            return false;
        *pid = information.processId;
        return true;
    };
    CGuidGen::RandomSource random = platform::randomBytes;
    uint32_t mapWaitMs = 45000;
    uint32_t unmapWaitMs = 10000;
};
