#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// MGF1 with SHA-1: SHA-1(seed || counter as 4 bytes big-endian) for counter 0, 1, ... joined and
// cut to maskLength bytes. Empty when a digest cannot be computed.
std::vector<uint8_t> mgf1Sha1(const uint8_t* seed, size_t seedLength, size_t maskLength);
