/*
 * Refuses every call without reading password or writing out.
 */
#include "session/commands/ProtectPassword.h"

bool protectPassword(const char16_t* /*password*/, size_t /*units*/, uint8_t* /*out*/, size_t* outLength) {
    if (outLength != nullptr)
        *outLength = 0;
    return false;
}
