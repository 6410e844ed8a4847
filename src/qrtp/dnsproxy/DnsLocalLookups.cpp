#include "qrtp/dnsproxy/DnsLocalLookups.h"

#include "base/text/StringUtilities.h"

namespace {

// Folds case as toUpper does, so upper-cased entries compare equal to the names they came from.
bool equalNoCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && startsWithNoCase(a, b);
}

} // namespace

void DnsLocalLookups::add(const std::string& name, uint32_t address) {
    lookups.push_back(LocalLookup{toUpper(name), address});
}

bool DnsLocalLookups::remove(const std::string& name) {
    for (auto it = lookups.begin(); it != lookups.end(); ++it) {
        if (equalNoCase(it->name, name)) {
            lookups.erase(it);
            return true;
        }
    }
    return false;
}

bool DnsLocalLookups::match(const std::string& name, uint32_t& address) const {
    for (const LocalLookup& lookup : lookups) {
        if (matches(lookup.name, name)) {
            address = lookup.address;
            return true;
        }
    }
    return false;
}

bool DnsLocalLookups::matches(const std::string& entry, const std::string& name) {
    const size_t star = entry.find('*');
    if (star == std::string::npos)
        return equalNoCase(entry, name);
    // A leading '*' stands for at least one character.
    if (star == 0)
        return name.size() >= entry.size() && endsWithNoCase(name, entry.substr(1));
    return startsWithNoCase(name, entry.substr(0, star));
}
