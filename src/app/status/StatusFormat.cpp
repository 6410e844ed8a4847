/*
 * Turns byte counts, bit rates and an IPv4 address into the short texts of a status display. Units
 * are steps of 1024, and a value exactly on a step stays in the smaller unit.
 */
#include "app/status/StatusFormat.h"

#include <cstdio>
#include <cstring>

namespace status {

namespace {

constexpr double kKilo = 1024.0;
constexpr double kMega = 1048576.0;
constexpr double kGiga = 1073741824.0;

std::string printed(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

} // namespace

std::string formatBytes(uint64_t bytes) {
    // So 1024 prints as "1024", 1025 as "1.00 Kb" and 1048576 as "1024.00 Kb".
    if (bytes > 1073741824u)
        return printed("%.2f Gb", static_cast<double>(bytes) / kGiga);
    if (bytes > 1048576u)
        return printed("%.2f Mb", static_cast<double>(bytes) / kMega);
    if (bytes < 1025u)
        return std::to_string(bytes);
    return printed("%.2f Kb", static_cast<double>(bytes) / kKilo);
}

std::string formatRate(double bitsPerSecond) {
    if (bitsPerSecond > kGiga)
        return printed("%.1f Gbit/s", bitsPerSecond / kGiga);
    if (bitsPerSecond > kMega)
        return printed("%.1f Mbit/s", bitsPerSecond / kMega);
    // There is no smaller unit: 512 gives "0.5 kbit/s".
    return printed("%.1f kbit/s", bitsPerSecond / kKilo);
}

std::string formatAddress(uint32_t networkOrder) {
    if (networkOrder == 0)
        return "N/A";
    unsigned char bytes[4];
    // Copied in memory order, the first byte is the first octet whatever the machine's byte order.
    std::memcpy(bytes, &networkOrder, sizeof bytes);
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
    return text;
}

} // namespace status
