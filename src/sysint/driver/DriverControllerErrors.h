#pragma once

#include <cstdint>

// Ezo codes of the driver controller.
namespace sysint {

constexpr uint32_t kDriverCommunicationError = 5030177; // "Internal communication error with the driver"
constexpr uint32_t kDriverAccessPointMix = 5030184; // "Could not set up the Access Point for the driver: ..."
constexpr uint32_t kDriverCannotSetDnsFilter = 5030185; // "Cannot set DNS filter."

} // namespace sysint
