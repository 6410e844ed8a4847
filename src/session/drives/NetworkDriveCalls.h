#pragma once

#include "platform/drives/NetworkDrive.h"

#include <cstdint>
#include <functional>

// The network-drive calls the drive records make: the platform's by default, a scripted stand-in
// in tests.
struct NetworkDriveCalls {
    using UseConnection = std::function<uint32_t(
        void* owner, const platform::NetResource& resource, const char16_t* password, const char16_t* user,
        uint32_t flags, char16_t* accessName, uint32_t* accessNameSize, uint32_t* result)>;
    using CancelConnection = std::function<uint32_t(const char16_t* name, uint32_t flags, bool force)>;

    UseConnection useConnection = platform::useNetConnection;
    CancelConnection cancelConnection = platform::cancelNetConnection;
};
