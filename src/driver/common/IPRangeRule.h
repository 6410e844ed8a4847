#pragma once

// One rule of the list that filters the peers of an inbound socket. Rules with the same group form
// one group; see evaluate_ip_range_rules for how a list decides.

#include <cstdint>

constexpr uint32_t IP_RULE_ACCEPT = 1;
constexpr uint32_t IP_RULE_DENY = 2;
// The group the controller gives its built-in system rules.
constexpr uint32_t IP_RULE_SYSTEM_GROUP = 123456;

struct IPRangeRule {
    static constexpr uint32_t SIZE = 20;

    uint32_t low = 0; // peer IPv4 addresses, host order, inclusive
    uint32_t high = 0;
    uint32_t action = IP_RULE_ACCEPT;
    uint32_t group = 0;
    uint32_t final = 0; // 1: an accept accepts the peer for good; else it only passes the group

    bool operator==(const IPRangeRule&) const = default;
    bool covers(uint32_t address) const { return low <= address && address <= high; }

    void write(uint8_t* out) const;
    static IPRangeRule read(const uint8_t* in);
};
