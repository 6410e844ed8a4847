#pragma once

#include <cstddef>
#include <cstdint>

// The header of the drive hand-off block; recordCount records of one kind follow it. The parent
// writes the header, the child only childWindow and childStarted.
class MapDriveBlock {
public:
    static constexpr uint32_t kHeaderSize = 20;

    // 20 + count * recordSize, or 0 when that does not fit in 32 bits.
    static uint32_t sizeFor(uint32_t count, uint32_t recordSize);
    // Whether the header describes records of recordSize that lie within available bytes.
    bool fits(size_t available, uint32_t recordSize) const;

    template <typename Record> Record* records() {
        return reinterpret_cast<Record*>(reinterpret_cast<uint8_t*>(this) + kHeaderSize);
    }
    template <typename Record> const Record* records() const {
        return reinterpret_cast<const Record*>(reinterpret_cast<const uint8_t*>(this) + kHeaderSize);
    }

    uint32_t totalSize{};
    uint32_t recordCount{};
    uint32_t parentWindow{};
    uint32_t childWindow{};
    uint32_t childStarted{};
};

static_assert(offsetof(MapDriveBlock, recordCount) == 4);
static_assert(offsetof(MapDriveBlock, parentWindow) == 8);
static_assert(offsetof(MapDriveBlock, childWindow) == 12);
static_assert(offsetof(MapDriveBlock, childStarted) == 16);
static_assert(sizeof(MapDriveBlock) == MapDriveBlock::kHeaderSize);
