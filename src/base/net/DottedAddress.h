#pragma once

#include <cstdint>

// The classic dotted IPv4 address reader (inet_addr): one to four parts separated by '.', each
// decimal, octal with a leading 0 or hexadecimal with 0x or 0X. The last part fills all the bytes
// that are left, so "a" is 32 bits, "a.b" is 8.24, "a.b.c" is 8.8.16 and "a.b.c.d" is 8.8.8.8.
// The address ends at the end of the text or at whitespace (what follows whitespace is ignored).
// Unlike the C library's reader, a part without digits ("0x", "."), an octal part with 8 or 9,
// a part above its width and an empty text are all refused.
//
// The result is in network byte order; kDottedAddressNone (255.255.255.255) stands for a text that
// does not parse, so the broadcast address itself cannot be told from a failure: callers that
// accept it compare the text with kBroadcastAddressText.
constexpr uint32_t kDottedAddressNone = 0xFFFFFFFFu;
constexpr const char* kBroadcastAddressText = "255.255.255.255";

uint32_t dottedAddress(const char* text); // null gives kDottedAddressNone
