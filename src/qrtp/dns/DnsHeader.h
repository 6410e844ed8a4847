#pragma once

#include <cstdint>

class ByteBuffer;

// The 12-byte header of a DNS message; a new header is all zero. In an UPDATE message the four
// counts are those of the zone, prerequisite, update and additional sections.
struct DnsHeader {
    uint16_t id = 0;
    uint16_t flags = 0;
    uint16_t questionCount = 0;
    uint16_t answerCount = 0;
    uint16_t authorityCount = 0;
    uint16_t additionalCount = 0;

    // The bytes used (12); throws Ezo 5060009 when fewer than 12 are there.
    int decode(const uint8_t* data, int length);
    void encode(ByteBuffer& out) const;
    uint16_t responseCode() const;
};
