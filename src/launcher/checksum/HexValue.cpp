/*
 * Folds hexadecimal text into one 32-bit number, most significant digit first.
 */
#include "launcher/checksum/HexValue.h"

uint32_t hexValue(std::string_view text) {
    uint32_t value = 0;
    for (const char c : text) {
        uint32_t digit = 0;
        if (c >= '0' && c <= '9')
            digit = static_cast<uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<uint32_t>(c - 'A' + 10);
        // Each digit moves the earlier ones up four bits: "1f" gives 1, then 1 << 4 | 15 = 31.
        value = value << 4 | digit;
    }
    return value;
}
