/*
 * Accepts only http and https addresses by prefix and a scan of every byte.
 */
#include "base/text/WebAddress.h"

#include <strings.h>

namespace {

bool hasPrefix(std::string_view text, std::string_view prefix) {
    // The size test comes first, since strncasecmp could otherwise read past the view's end.
    return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

} // namespace

bool isWebAddress(std::string_view text) {
    const size_t start = hasPrefix(text, "http://") ? 7 : hasPrefix(text, "https://") ? 8 : 0;
    if (start == 0 || text.size() == start)
        return false;
    for (const char c : text) {
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F)
            return false;
    }
    return true;
}
