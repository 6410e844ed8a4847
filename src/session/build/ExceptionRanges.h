#pragma once

#include "qrtp/filters/AddressRange.h"

#include <vector>

// The addresses the driver must leave alone (the "-exceptaddr" value): items separated by ',',
// each one dotted address or two joined by '-'. The ranges are in host order, in text order, and
// always end with 255.255.255.255-255.255.255.255. Null or an empty text gives only that range.
// Ezo 5030176 (detail "address_param" = the whole text) for an item that does not parse.
std::vector<AddressRange> parseExceptionRanges(const char* text);
