/*
 * Throws a BugCheck whose text starts with the code in hex, such as 0x0A.
 */
#include "driver/kshim/base/BugCheck.h"

#include <cstdio>

namespace kshim {

void KeBugCheckEx(uint32_t code, const std::string& what) {
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "bug check 0x%02X: ", code);
    throw BugCheck(code, prefix + what);
}

} // namespace kshim
