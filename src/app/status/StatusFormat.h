#pragma once

// The status window's texts for byte counts and bit rates.

#include <cstdint>
#include <string>

namespace status {

// "1024", "1.00 Kb", "1.00 Mb", "4.00 Gb": binary units, the plain number up to 1024.
std::string formatBytes(uint64_t bytes);
// "0.0 kbit/s", "8.0 Mbit/s", "1.0 Gbit/s": binary units of bits per second.
std::string formatRate(double bitsPerSecond);
// The IPv4 address (network order) in dotted form, "N/A" for 0.
std::string formatAddress(uint32_t networkOrder);

} // namespace status
