#pragma once

// Names inside DNS messages: read label by label (a length byte, then that many bytes of the
// label, which may be any bytes, UTF-8 included), compression pointers followed a few levels.

#include <cstddef>
#include <cstdint>
#include <string>

constexpr size_t DNS_NAME_TEXT_LIMIT = 255; // text of a name, dots included
constexpr int DNS_POINTER_LEVELS = 4;

// Decodes the name at offset into text, labels joined by '.'. end = the offset just after the name
// as it stands at offset (after its zero byte, or after its first pointer). False when a label or
// pointer reaches past the message, a pointer targets an offset below 2, a fifth pointer level is
// reached, the text would exceed DNS_NAME_TEXT_LIMIT, or a label holds a zero byte.
bool decodeDnsName(const uint8_t* message, size_t length, size_t offset, std::string& text, size_t& end);

// The NetBIOS first-level decoding: each pair of letters 'A'..'P' gives one byte; the result is cut
// at its first blank (the padding) or zero byte.
std::string decodeNetbiosName(const std::string& encoded);

// Writes the text as labels (split at each '.', stopping at an empty part) and a zero byte; the
// bytes written, or 0 when they do not fit in capacity or a part is longer than a label may be.
size_t writeDnsLabels(const std::string& text, uint8_t* out, size_t capacity);
