#pragma once

#include "qrtp/dns/DnsWire.h"

#include <cstddef>
#include <cstdint>
#include <string>

// The first question of a query sent to the DNS proxy, found by walking its name label by label.
struct DnsQueryQuestion {
    static constexpr uint16_t TYPE_A = DNS_TYPE_A;
    static constexpr uint16_t TYPE_NB = DNS_TYPE_NB;
    static constexpr uint16_t CLASS_IN = DNS_CLASS_IN;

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
