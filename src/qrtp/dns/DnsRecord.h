#pragma once

#include "base/text/ByteBuffer.h"

#include <cstdint>
#include <string>

// One resource record (in an UPDATE message also a prerequisite or an update). The buffer holds
// the owner name as dotted text, NUL-terminated but the NUL not counted.
class DnsRecord : public ByteBuffer {
public:
    DnsRecord();
    // Copies dataLength bytes of data; none when data is null or dataLength is 0, while the data
    // length field keeps dataLength (a deletion carries length 0 and no data).
    DnsRecord(const std::string& name, uint16_t type, uint16_t rclass, uint32_t timeToLive,
              uint16_t dataLength, const uint8_t* data);
    DnsRecord(const DnsRecord& other) = default;
    DnsRecord& operator=(const DnsRecord& other) = default;

    // The position after the record's data; throws Ezo 5060009.
    int decode(const uint8_t* data, int length, int position);
    void encode(ByteBuffer& out) const;

    std::string getName() const;
    uint16_t getType() const { return type; }
    uint16_t getClass() const { return rclass; }
    uint32_t getTimeToLive() const { return timeToLive; }
    uint16_t getDataLength() const { return dataLength; }
    const ByteBuffer& getData() const { return rdata; }

private:
    uint16_t type = 0;
    uint16_t rclass = 0;
    uint32_t timeToLive = 0;
    uint16_t dataLength = 0;
    ByteBuffer rdata;
};
