#pragma once

// Names in the queries the DNS proxy answers, read and written by the shared DNS name codec under
// the proxy's own rules.

#include "qrtp/dns/DnsNameCodec.h"

#include <cstddef>
#include <cstdint>
#include <string>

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
