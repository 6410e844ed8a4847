#pragma once

#include <cstdint>

// Ezo codes of the session controller that more than one file raises or compares.
namespace session {

constexpr uint32_t kLoadRunning = 666;                    // another load runs (never shown)
constexpr uint32_t kInvalidHostParam = 5030002;           // "Invalid host-param format"
constexpr uint32_t kConfigurationEmpty = 5030045;         // "Could not read configuration from server"
constexpr uint32_t kInvalidProxyFormat = 5030087;         // "Invalid format of proxy server parameter"
constexpr uint32_t kDriverRestartNeeded = 5030100;        // a new driver file while the old driver runs
constexpr uint32_t kDriverNotOpened = 5030101;            // the driver's device cannot be opened
constexpr uint32_t kDriverNotRunning = 5030200;           // dynamic resources without a driver controller
constexpr uint32_t kConfigurationRootInvalid = 5030117;   // "Could not parse configuration"
constexpr uint32_t kConfigurationNoResources = 5030118;   // "Could not parse configuration"
constexpr uint32_t kInvalidConfigurationFormat = 5030125; // "Invalid format of client configuration"
constexpr uint32_t kConfigurationUnparsable = 5030128;    // "Could not parse client configuration"
constexpr uint32_t kDnsProxyNotStarted = 5030130;         // "Could not start DNS proxy"
constexpr uint32_t kEmptyFavorite = 5030147;              // "Cannot add empty favorite"
constexpr uint32_t kCommandNotExecuted = 5030139;         // "Could not execute command"
constexpr uint32_t kInternalError = 5030159;              // "Internal error"
constexpr uint32_t kListenerNotStarted = 5030064;         // "Could not start listener"
constexpr uint32_t kUnsupportedProtocol = 5030074;        // "Unsupported protocol"
constexpr uint32_t kOverlappingDynamicRanges = 5030129;   // "Dynamic tunnels cannot have overlapping ..."
constexpr uint32_t kListenPortChanged = 5030131;          // "The configured port was already in use. ..."
constexpr uint32_t kDriverNotActivated = 5030168;         // "Could not activate driver"
constexpr uint32_t kInvalidExceptionAddress = 5030176;    // "Invalid exception address parameter ..."
constexpr uint32_t kRestartComputer = 5030180;            // "To use this Ambrel configuration you must ..."
constexpr uint32_t kNoSuchConfiguration = 1032026;        // the Access Point's "No such configuration"
constexpr uint32_t kSyncNotSupported = 1032028;           // no acknowledgement of the settings upload
constexpr uint32_t kFetchTimeout = 5030183;               // "... The connection has timed out."
constexpr uint32_t kDocumentTooLarge = 5030210;           // detail "limit" (bytes)
constexpr uint32_t kConfigurationNotFound = 5030189;      // detail "configuration"
constexpr uint32_t kTooManyResources = 5030190;           // details "count" and "limit"
constexpr uint32_t kSyncNeedsLogin = 5043001;             // a login asked for by an automatic sync
constexpr uint32_t kInvalidLoaderRequest = 5030135;       // "Invalid request from loader"
constexpr uint32_t kLoaderConnectionRefused = 5030162;    // "Unable to accept incoming connection."
constexpr uint32_t kLinkTooLong = 5040001;                // "Unsufficient buffer to complete task"
constexpr uint32_t kLinkNoSocket = 5040008;               // "Could not communicate with application" ...
constexpr uint32_t kLinkNotSent = 5040009;                // ... the five that follow as well
constexpr uint32_t kLinkNoAck = 5040010;
constexpr uint32_t kLinkBadAck = 5040011;
constexpr uint32_t kLinkNoReply = 5040012;
constexpr uint32_t kLinkBadReply = 5040013;
constexpr uint32_t kFirewallInvalidProtocol = 5041000;
constexpr uint32_t kFirewallInvalidAction = 5041001;
constexpr uint32_t kFirewallUnknownDevice = 5041002;
constexpr uint32_t kFirewallInvalidAddress = 5041003;
constexpr uint32_t kFirewallInvalidPortRange = 5041004;

// Codes that every configuration suppresses, whatever its SuppressedErrorCodes say.
constexpr uint32_t kAlwaysSuppressedCodes[] = {1032045, 1032046, 1032047, 1032048, 5030099};

} // namespace session
