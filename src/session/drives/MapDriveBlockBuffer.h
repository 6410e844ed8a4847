#pragma once

#include "session/drives/MapDriveBlock.h"

#include <cstdint>
#include <vector>

// A hand-off block in this process's own memory, header written, records zero. It holds
// passwords in clear, so it is wiped before it is released.
class MapDriveBlockBuffer {
public:
    // Holds nothing (size() 0) when count records of recordSize do not fit in a block.
    MapDriveBlockBuffer(uint32_t count, uint32_t recordSize, uint32_t parentWindow);
    ~MapDriveBlockBuffer();
    MapDriveBlockBuffer(const MapDriveBlockBuffer&) = delete;
    MapDriveBlockBuffer& operator=(const MapDriveBlockBuffer&) = delete;

    uint32_t size() const { return blockSize; }
    uint8_t* bytes() { return reinterpret_cast<uint8_t*>(words.data()); }
    MapDriveBlock& block() { return *reinterpret_cast<MapDriveBlock*>(words.data()); }

private:
    uint32_t blockSize;
    std::vector<uint32_t> words; // aligned for the records' 32-bit fields
};
