/*
 * Turns a virtual address into dotted text and derives a network mask from its bit pattern alone,
 * without asking the system about its interfaces.
 */
#include "quillon/protocol/HelperAddressRules.h"

#include "platform/netconfig/NetConfig.h"

#include <netinet/in.h>

#include <cstdio>

bool helper_address_text(uint32_t address, char text[HELPER_ADDRESS_TEXT_SIZE]) {
    const auto* octets = reinterpret_cast<const uint8_t*>(&address);
    const int written =
        std::snprintf(text, HELPER_ADDRESS_TEXT_SIZE, "%hu.%hu.%hu.%hu",
                      static_cast<unsigned short>(octets[0]), static_cast<unsigned short>(octets[1]),
                      static_cast<unsigned short>(octets[2]), static_cast<unsigned short>(octets[3]));
    return written > 0 && written < static_cast<int>(HELPER_ADDRESS_TEXT_SIZE);
}

uint32_t helper_address_mask(uint32_t address) {
    const uint32_t hostOrder = ntohl(address);
    if (hostOrder == 0)
        return 0;
    // The walk stops at the first set bit above a clear one: the bits below it are the host part.
    bool clearSeen = false;
    int bit = 0;
    for (; bit < 31; ++bit) {
        const bool set = (hostOrder >> bit & 1u) != 0;
        if (set && clearSeen)
            break;
        clearSeen = clearSeen || !set;
    }
    // Bits 0 to 30 gave no stop, as for 128.0.0.0.
    if (bit == 31)
        return 0;
    return platform::ipv4MaskOfPrefix(static_cast<uint8_t>(31 - bit));
}
