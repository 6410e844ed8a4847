#pragma once

#include <cstdint>

// Ezo codes of the session controller that more than one file raises or compares.
namespace session {

constexpr uint32_t kInvalidHostParam = 5030002;           // "Invalid host-param format"
constexpr uint32_t kConfigurationRootInvalid = 5030117;   // "Could not parse configuration"
constexpr uint32_t kConfigurationNoResources = 5030118;   // "Could not parse configuration"
constexpr uint32_t kInvalidConfigurationFormat = 5030125; // "Invalid format of client configuration"
constexpr uint32_t kConfigurationUnparsable = 5030128;    // "Could not parse client configuration"
constexpr uint32_t kEmptyFavorite = 5030147;              // "Cannot add empty favorite"
constexpr uint32_t kInternalError = 5030159;              // "Internal error"
constexpr uint32_t kFirewallInvalidProtocol = 5041000;
constexpr uint32_t kFirewallInvalidAction = 5041001;
constexpr uint32_t kFirewallUnknownDevice = 5041002;
constexpr uint32_t kFirewallInvalidAddress = 5041003;
constexpr uint32_t kFirewallInvalidPortRange = 5041004;

// Codes that every configuration suppresses, whatever its SuppressedErrorCodes say.
constexpr uint32_t kAlwaysSuppressedCodes[] = {1032045, 1032046, 1032047, 1032048, 5030099};

} // namespace session
