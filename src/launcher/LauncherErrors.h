#pragma once

#include <cstdint>

// Codes of the endpoint-check launcher that more than one file gives or compares.
namespace launcher {

// Every failed exchange with the Access Point: a request that could not be made or sent, an answer
// that does not pass the checks.
constexpr uint32_t kAccessPointRequestFailed = 6040003;

} // namespace launcher
