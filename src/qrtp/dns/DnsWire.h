#pragma once

// The integers of DNS messages on the wire (big-endian) and the type, class and flag values the
// program uses.

#include <cstddef>
#include <cstdint>

class ByteBuffer;

constexpr size_t DNS_HEADER_SIZE = 12;

constexpr uint16_t DNS_TYPE_A = 1;
constexpr uint16_t DNS_TYPE_NS = 2;
constexpr uint16_t DNS_TYPE_SOA = 6;
constexpr uint16_t DNS_TYPE_PTR = 12;
constexpr uint16_t DNS_TYPE_NB = 32;
constexpr uint16_t DNS_TYPE_ANY = 255;
constexpr uint16_t DNS_CLASS_IN = 1;
constexpr uint16_t DNS_CLASS_NONE = 254; // in an update: delete this one record (RFC 2136 2.5.4)
constexpr uint16_t DNS_CLASS_ANY = 255;

constexpr uint16_t DNS_FLAGS_QUERY = 0x0100;  // standard query, recursion desired
constexpr uint16_t DNS_FLAGS_UPDATE = 0x2800; // opcode 5
constexpr uint16_t DNS_RCODE_BITS = 0x000F;

uint16_t readDnsUInt16(const uint8_t* at);
uint32_t readDnsUInt32(const uint8_t* at);
void writeDnsUInt16(uint8_t* at, uint16_t value);
void writeDnsUInt32(uint8_t* at, uint32_t value);
void appendDnsUInt16(ByteBuffer& out, uint16_t value);
void appendDnsUInt32(ByteBuffer& out, uint32_t value);

// Throws the codec's Ezo (5060009) unless count bytes from position lie within length.
void requireDnsBytes(int length, int position, int count);
// The field at position, checked as above; position moves past it.
uint16_t takeDnsUInt16(const uint8_t* data, int length, int& position);
uint32_t takeDnsUInt32(const uint8_t* data, int length, int& position);
