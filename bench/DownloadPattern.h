#pragma once

// The bytes of a patterned download ('P' of the BenchSink): every 8-byte word holds a function of
// its own place in the stream, so a byte that is lost, repeated, moved or changed makes the stream
// differ from the pattern where it happened.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace bench {

inline uint64_t downloadPatternWord(uint64_t index) {
    return (index + 1) * 0x9E3779B97F4A7C15ULL; // odd: no two words alike
}

inline uint8_t downloadPatternByte(uint64_t at) {
    return static_cast<uint8_t>(downloadPatternWord(at / 8) >> (8 * (at % 8)));
}

// Writes bytes [offset, offset + size) of the pattern to out.
inline void fillDownloadPattern(uint64_t offset, uint8_t* out, size_t size) {
    size_t done = 0;
    for (; done < size && (offset + done) % 8 != 0; ++done)
        out[done] = downloadPatternByte(offset + done);
    for (; size - done >= 8; done += 8) {
        const uint64_t word = downloadPatternWord((offset + done) / 8);
        uint8_t bytes[8];
        for (int i = 0; i < 8; ++i)
            bytes[i] = static_cast<uint8_t>(word >> (8 * i));
        std::memcpy(out + done, bytes, 8);
    }
    for (; done < size; ++done)
        out[done] = downloadPatternByte(offset + done);
}

} // namespace bench
