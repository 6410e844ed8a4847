#pragma once

#include <cstdint>

namespace kshim {

// A four-character tag as it stands in memory: poolTag("DRV1") reads "DRV1" in a pool dump.
constexpr uint32_t poolTag(const char (&text)[5]) {
    return static_cast<uint32_t>(static_cast<uint8_t>(text[0])) |
           static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[3])) << 24;
}

// The shim's own allocations, so that requests and descriptors a driver leaks show up too.
constexpr uint32_t IRP_POOL_TAG = poolTag("Irp ");
constexpr uint32_t MDL_POOL_TAG = poolTag("Mdl ");

} // namespace kshim
