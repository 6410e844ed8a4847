/*
 * Turns laid-out hexadecimal text into bytes, pairing digits as they come and skipping separators.
 * Malformed text throws, so a typing error in a golden record cannot become wrong expected bytes.
 */
#include "driver/common/support/HexBytes.h"

#include <stdexcept>
#include <string>

namespace drivertest {

namespace {

int nibble(char digit) {
    if (digit >= '0' && digit <= '9')
        return digit - '0';
    if (digit >= 'a' && digit <= 'f')
        return digit - 'a' + 10;
    if (digit >= 'A' && digit <= 'F')
        return digit - 'A' + 10;
    throw std::invalid_argument(std::string("not a hexadecimal digit: ") + digit);
}

} // namespace

std::vector<uint8_t> hexBytes(std::string_view text) {
    std::vector<uint8_t> bytes;
    // The first digit of a pair while it waits for the second, or -1 when none waits. Separators
    // do not reset it.
    int high = -1;
    for (const char c : text) {
        if (c == ' ' || c == '\n' || c == '|')
            continue;
        if (high < 0) {
            high = nibble(c);
        } else {
            // For "bb" this is 11 << 4 | 11, or 0xBB.
            bytes.push_back(static_cast<uint8_t>(high << 4 | nibble(c)));
            high = -1;
        }
    }
    // A digit still waiting at the end has no partner.
    if (high >= 0)
        throw std::invalid_argument("odd number of hexadecimal digits");
    return bytes;
}

} // namespace drivertest
