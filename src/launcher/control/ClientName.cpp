/*
 * Checks a client name against a fixed ASCII set, so the outcome does not depend on the locale.
 */
#include "launcher/control/ClientName.h"

#include <algorithm>

namespace {

constexpr size_t kLongestName = 255;

bool isNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.';
}

} // namespace

bool isValidClientName(std::string_view name) {
    // The empty test comes first because front() on an empty view is undefined.
    return !name.empty() && name.size() <= kLongestName && name.front() != '.' &&
           std::all_of(name.begin(), name.end(), isNameCharacter);
}
