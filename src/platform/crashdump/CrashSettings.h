#pragma once

#include <atomic>
#include <cstddef>

namespace platform::crashdump {

// What the crash handler needs, prepared before any crash in buffers of fixed size: the handler
// may neither allocate nor format through the C library. Written at start-up, read by the handler.
struct CrashSettings {
    static constexpr size_t kPathSize = 4096;
    static constexpr size_t kTextSize = 1024;

    char folder[kPathSize] = {}; // ends with '/'
    char versionPart[128] = {};  // see appendVersionPart; empty before the version is known
    char logPath[kPathSize] = {};
    char gdbPath[kPathSize] = {}; // full dumps are made when this is set and fullDump is on
    std::atomic<bool> fullDump{false};
    std::atomic<long> utcOffsetSeconds{0}; // of the local time in the dump file's name

    // The texts shown to the user and logged: the title, the whole text for each failure, and
    // the text before and after the dump file's path when one was written.
    char title[256] = {};
    char createFailedText[kTextSize] = {};
    char writeFailedText[kTextSize] = {};
    char writtenBefore[kTextSize] = {};
    char writtenAfter[kTextSize] = {};

    // Called on the first entry before anything is written; a test faults in it.
    void (*afterEntry)() = nullptr;
};

} // namespace platform::crashdump
