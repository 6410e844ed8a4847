#pragma once

#include <cstdint>
#include <list>
#include <string>

// The names a configuration maps to fixed addresses, in insertion order. Not locked: its owner
// guards it.
class DnsLocalLookups {
public:
    // One entry: the name upper-cased, perhaps with a '*'; the address in network order.
    struct LocalLookup {
        std::string name;
        uint32_t address = 0;
    };

    void add(const std::string& name, uint32_t address);
    // Removes the first entry whose name equals name, ignoring case; false when there is none.
    bool remove(const std::string& name);
    // The first entry that matches, ignoring case: "*suffix" matches every longer name ending in
    // suffix (not suffix itself); "prefix*..." matches every name beginning with prefix; any
    // other entry matches the equal name.
    bool match(const std::string& name, uint32_t& address) const;

    const std::list<LocalLookup>& entries() const { return lookups; }

private:
    static bool matches(const std::string& entry, const std::string& name);

    std::list<LocalLookup> lookups;
};
