#pragma once

#include <cstdint>

// Ezo codes of the driver installer.
namespace sysint {

constexpr uint32_t kDriverServiceExists = 5030040;    // "The [$service] service is already installed"
constexpr uint32_t kDriverNoInstallFolder = 5030048;  // "Could not detect install directory"
constexpr uint32_t kDriverNotCopied = 5030049;        // "Could not install help driver §..."
constexpr uint32_t kDriverNoImage = 5030050;          // "Could not install help driver §..."
constexpr uint32_t kDriverServiceNotMade = 5030051;   // "Could not install [$service] service §..."
constexpr uint32_t kDriverOrderOpenService = 5030053; // the group order: a service did not open
constexpr uint32_t kDriverOrderQueryConfig = 5030054; // ... its configuration was not read
constexpr uint32_t kDriverOrderOpenKey = 5030057;     // ... GroupOrderList did not open
constexpr uint32_t kDriverOrderRead = 5030058;        // ... "PNP_TDI" was not read
constexpr uint32_t kDriverOrderWrite = 5030059;       // ... "PNP_TDI" was not written
constexpr uint32_t kDriverNoManager = 5030060;        // "Could not start help driver §..."
constexpr uint32_t kDriverNoService = 5030061;        // same text
constexpr uint32_t kDriverNotStarted = 5030062;       // same text
constexpr uint32_t kDriverNotRemoved = 5030065;       // "Could not remove the service [$service]"
constexpr uint32_t kDriverOrderNotReset = 5030066;    // "Could not reset driver order"
constexpr uint32_t kDriverNotSystemStart = 5030067;   // "Could not configure the service ..."
constexpr uint32_t kDriverDeviceNotRemoved = 5030068; // "Could not remove legacy driver info ..."
constexpr uint32_t kDriverNotStopped = 5030069;       // "Could not stop help driver"
constexpr uint32_t kDriverFileNotDeleted = 5030073;   // "Could not delete [$filename]"
constexpr uint32_t kDriverInstalledNotRead = 5030102; // "Could not read previous version ..."
constexpr uint32_t kDriverServiceAclNotSet = 5030144; // "Could not set service ACL"
constexpr uint32_t kDriverRestartToRemove = 5030181;  // "To completely remove the driver ..."

} // namespace sysint
