#pragma once

// The control records are little-endian on every machine; they are read and written a byte at a
// time so that neither the host's byte order nor its struct padding can change them.

#include <cstdint>

namespace little_endian {

inline void put32(uint8_t* out, uint32_t value) {
    out[0] = static_cast<uint8_t>(value);
    out[1] = static_cast<uint8_t>(value >> 8);
    out[2] = static_cast<uint8_t>(value >> 16);
    out[3] = static_cast<uint8_t>(value >> 24);
}

inline uint32_t get32(const uint8_t* in) {
    return uint32_t{in[0]} | uint32_t{in[1]} << 8 | uint32_t{in[2]} << 16 | uint32_t{in[3]} << 24;
}

inline void put64(uint8_t* out, uint64_t value) {
    put32(out, static_cast<uint32_t>(value));
    put32(out + 4, static_cast<uint32_t>(value >> 32));
}

inline uint64_t get64(const uint8_t* in) {
    return uint64_t{get32(in)} | uint64_t{get32(in + 4)} << 32;
}

} // namespace little_endian
