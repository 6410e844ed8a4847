#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The first question of a DNS query, found by walking its name label by label.
struct DnsQuestion {
    static constexpr uint16_t TYPE_A = 1;
    static constexpr uint16_t TYPE_NB = 32;
    static constexpr uint16_t CLASS_IN = 1;

    enum class Read {
        Complete,   // name, type and class read
        NoName,     // not a standard query, or its name cannot be decoded or is empty
        Incomplete, // fewer than 4 bytes follow the name: needed tells how many the question takes
    };

    // Reads the message's header and first question.
    Read read(const uint8_t* message, size_t length);

    std::string name;
    size_t nameEnd = 0; // offset just after the name as the question holds it
    size_t needed = 0;  // offset just after the question (the name, type and class)
    uint16_t type = 0;
    uint16_t qclass = 0;
};
