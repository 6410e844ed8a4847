#pragma once

#include "base/text/ByteBuffer.h"

#include <cstdint>
#include <string>

// One question (in an UPDATE message: the zone). The buffer holds the name as dotted text, no
// trailing dot, NUL-terminated but the NUL not counted.
class DnsQuestion : public ByteBuffer {
public:
    DnsQuestion();
    DnsQuestion(const std::string& name, uint16_t type, uint16_t qclass);
    DnsQuestion(const DnsQuestion& other) = default;
    DnsQuestion& operator=(const DnsQuestion& other) = default;

    // The position after the question; throws Ezo 5060009.
    int decode(const uint8_t* data, int length, int position);
    void encode(ByteBuffer& out) const;

    std::string getName() const;
    uint16_t getType() const { return type; }
    uint16_t getClass() const { return qclass; }

private:
    uint16_t type = 0;
    uint16_t qclass = 0;
};
