#pragma once

#include <cstdint>

// A blob item of a service frame: the argument of a write, or the result of a read, which points
// into the frame's buffer and lives as long as that buffer.
struct QRTPBlob {
    const uint8_t* data = nullptr;
    uint32_t length = 0;
};
