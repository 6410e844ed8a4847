#pragma once

// Debugging prints of DNS messages to the standard output.

#include <cstdint>

// Print one item at position; the bytes it occupies. Throw Ezo 5060009 as the decoders do.
int dumpDnsQuestion(const uint8_t* data, int length, int position);
int dumpDnsRecord(const uint8_t* data, int length, int position);

// Called with every message the registration sends or receives; prints nothing.
void dumpDnsMessage(const uint8_t* data, int length);
