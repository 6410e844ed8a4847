#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What a name registration put into DNS, kept in the user's hive from the registration until its
// restore: a run killed in between leaves it behind, and the next registration undoes it first, so the
// name does not keep an address given back. Addresses in network order. A record the server refused
// to undo goes to a slot of its own: its address stays in DNS, and is ours, not an earlier owner's.
class DnsRegistrationRecord {
public:
    static constexpr std::size_t kMostEarlierAddresses = 64;

    enum class Slot { Registered, Dropped };

    std::string hostName;
    uint32_t address = 0;
    std::vector<uint32_t> earlierAddresses;

    // The record in the user's hive, none when there is none or it cannot be read whole.
    static std::optional<DnsRegistrationRecord> load(Slot slot = Slot::Registered);
    // Returns 0 or the first failing registry result.
    int save(Slot slot = Slot::Registered) const;
    static void clear(Slot slot = Slot::Registered);
};
