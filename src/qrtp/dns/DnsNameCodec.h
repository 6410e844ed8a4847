#pragma once

// Names inside DNS messages: a length byte and that many bytes per label (any bytes, UTF-8
// included), ended by a zero byte or by a compression pointer to labels elsewhere in the message.
// One reader serves the DNS proxy and the registration; the rules say how much each accepts.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class ByteBuffer;

constexpr size_t DNS_NAME_TEXT_LIMIT = 255; // text of a name, dots included
constexpr size_t DNS_LABEL_LIMIT = 63;

struct DnsNameRules {
    int pointerLimit;           // compression pointers one name may follow
    size_t lowestPointerTarget; // a pointer to an offset below this is malformed
    bool pointersGoBack;        // a pointer must target a position before the labels it ends
    bool zeroBytesInLabels;     // false: a label holding a zero byte makes the name malformed
};

// The registration's rules: pointers only go back, so no name can loop, and at most as many as a
// name of DNS_NAME_TEXT_LIMIT characters has labels.
extern const DnsNameRules DNS_STRICT_NAME_RULES;

// Decodes the name at offset into text, labels joined by '.'. end = the offset just after the name
// as it stands at offset (after its zero byte, or after its first pointer). False when a label or
// pointer reaches past the message, a pointer breaks the rules, a label holds a '.' (its text
// would stand for another name), or the text would exceed DNS_NAME_TEXT_LIMIT.
bool decodeDnsLabels(const uint8_t* message, size_t length, size_t offset, const DnsNameRules& rules,
                     std::string& text, size_t& end);

// Appends the text as labels (split at each '.', stopping at an empty part) and a zero byte; false,
// out unchanged, when a part is longer than DNS_LABEL_LIMIT.
bool encodeDnsLabels(const std::string& text, std::vector<uint8_t>& out);

// The bytes the name at position occupies; its dotted text appended to out (when set, followed by a
// NUL that is not counted). depth = pointers already followed for this name. Throws Ezo 5060009 for
// null or empty data and for any name the strict rules refuse.
int readDnsName(const uint8_t* data, int length, int position, ByteBuffer* out, int depth);

// Appends the name as labels and a zero byte, never compressed. Throws Ezo 5060009 for a label
// longer than DNS_LABEL_LIMIT rather than write a different name.
void writeDnsName(const std::string& name, ByteBuffer& out);
