#pragma once

#include <cstdint>

// Ezo codes of the HTTPS requests to an Access Point that more than one file raises or compares.
namespace sysint {

constexpr uint32_t kCouldNotSendRequest = 5030041;     // "Could not send request to server"
constexpr uint32_t kCouldNotConnectToServer = 5030043; // "Could not connect to server"

} // namespace sysint
