#pragma once

#include <cstdint>

// Bounds on what one archive may unpack, so that a small hostile archive cannot fill the disk or
// the folder. The endpoint-check program's archive is far below both.
struct ExtractionLimits {
    uint64_t maxTotalBytes = 256ull * 1024 * 1024;
    uint32_t maxEntries = 10000;
};
