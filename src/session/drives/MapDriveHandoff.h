#pragma once

#include "session/drives/CSharedMemory.h"
#include "session/drives/MapDriveBlock.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class WindowMessages;
struct MapDriveServices;

// The parent's side of handing drive requests to a child started as the desktop user, whose
// drives an elevated program would not reach: the names, the block in shared memory, the child,
// the wait and the clean-up. One object per hand-off; the block is wiped and released with it.
class MapDriveHandoff {
public:
    struct Kind {
        const char* option;     // of the child's command line
        const char* prefix;     // of the log lines
        const char* firstLine;  // logged first
        const char* failedLine; // logged when the hand-off fails
    };
    static const Kind kMapping;
    static const Kind kUnmapping;

    MapDriveHandoff(const Kind& kind, const MapDriveServices& services, WindowMessages& windows,
                    uint32_t waitMs);
    ~MapDriveHandoff();
    MapDriveHandoff(const MapDriveHandoff&) = delete;
    MapDriveHandoff& operator=(const MapDriveHandoff&) = delete;

    // Copies the size bytes of block into the shared view, lets afterCopy set the copied records
    // up there, and hands them to a child. True when the child took the request: answers() then
    // holds its results. A failure is logged and maps nothing.
    bool run(const uint8_t* block, uint32_t size, const std::function<void(MapDriveBlock& copy)>& afterCopy);
    // The block as the child left it; valid after a true run, until the object goes.
    MapDriveBlock& answers();

private:
    bool handOver(const uint8_t* block, uint32_t size, const std::function<void(MapDriveBlock&)>& afterCopy);
    // The child's command line; empty when it cannot be written.
    std::u16string commandLine() const;
    bool startChild();
    // Asks the child to leave, then makes sure it has.
    void dismissChild();
    uint32_t childWritten(uint32_t MapDriveBlock::*field);

    const Kind& kind;
    const MapDriveServices& services;
    WindowMessages& windows;
    uint32_t waitMs;
    std::unique_ptr<CSharedMemory> memory;
    int child = 0;
};
