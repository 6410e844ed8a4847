#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// EME-OAEP decoding with SHA-1 and MGF1 of an encoded message em of n bytes whose leading zero
// byte has already been dropped: maskedSeed (20 bytes) || maskedDB. The message after the 0x01
// that ends the padding (it may be empty); none when n is 40 or less, the label hash differs or
// no 0x01 follows the zero bytes.
std::optional<std::vector<uint8_t>> oaepDecode(const uint8_t* em, size_t n, const uint8_t* label,
                                               size_t labelLength);
