#pragma once

#include <cstdint>
#include <span>

// Whether a control request's input and output lengths are those its code takes: a request that
// fails this is answered STATUS_INFO_LENGTH_MISMATCH and changes nothing. Lengths and counts are
// compared in 64 bits, and a count must fit the bytes that carry it. An output the driver fills
// must have room for what it reports. Codes the protocol does not know pass; the driver answers
// them. The filtering-engine build also takes a whole AddressMapping to remove an incoming-UDP
// mapping, which it checks itself.
bool control_request_lengths_fit(uint32_t code, std::span<const uint8_t> input, uint32_t outputLength,
                                 bool caller32);
