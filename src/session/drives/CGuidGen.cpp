/*
 * Turns 16 random bytes into GUID text, which stays empty when the source is unset or fails.
 */
#include "session/drives/CGuidGen.h"

#include <cstdint>

CGuidGen::CGuidGen(const RandomSource& random) {
    uint8_t bytes[16] = {};
    if (!random || !random(bytes, sizeof bytes))
        return;
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40); // version 4
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80); // the RFC 4122 variant
    static const char kDigits[] = "0123456789abcdef";
    for (size_t i = 0; i < sizeof bytes; ++i) {
        // Bytes 4, 6, 8 and 10 each start a new group, which gives 8-4-4-4-12 digits.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            guid += '-';
        guid += kDigits[bytes[i] >> 4];
        guid += kDigits[bytes[i] & 0x0F];
    }
}
