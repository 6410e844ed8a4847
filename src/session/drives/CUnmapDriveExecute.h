#pragma once

#include "session/drives/DriveText.h"

#include <cstddef>
#include <cstdint>
#include <string>

struct NetworkDriveCalls;

// One drive un-mapping request and its result, laid out byte for byte as the hand-off block
// carries it (little-endian, 536 bytes).
class CUnmapDriveExecute {
public:
    CUnmapDriveExecute() = default;
    // Cancels name (at most 259 characters) even with open files; check hasName() for longer text.
    explicit CUnmapDriveExecute(std::u16string_view name);

    bool hasName() const { return !drive_text::isEmpty(name); }
    // Cancels the connection; the result, also kept in result (0 when there is no name).
    uint32_t execute(const NetworkDriveCalls& calls);

    uint32_t reserved{};
    uint32_t result{};
    drive_text::Field name{};
    uint32_t flags{};
    uint32_t force{};
};

static_assert(offsetof(CUnmapDriveExecute, result) == 4);
static_assert(offsetof(CUnmapDriveExecute, name) == 8);
static_assert(offsetof(CUnmapDriveExecute, flags) == 528);
static_assert(offsetof(CUnmapDriveExecute, force) == 532);
static_assert(sizeof(CUnmapDriveExecute) == 536);
