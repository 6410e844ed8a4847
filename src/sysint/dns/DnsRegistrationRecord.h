#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What a name registration put into DNS, kept in the user's hive from the registration until its
// restore: a run killed in between leaves it behind, and the next registration undoes it first, so the
// name does not keep an address given back. Addresses in network order.
class DnsRegistrationRecord {
public:
    static constexpr std::size_t kMostEarlierAddresses = 64;

    std::string hostName;
    uint32_t address = 0;
    std::vector<uint32_t> earlierAddresses;

    // The record in the user's hive, none when there is none or it cannot be read whole.
    static std::optional<DnsRegistrationRecord> load();
    // Returns 0 or the first failing registry result.
    int save() const;
    static void clear();
};
