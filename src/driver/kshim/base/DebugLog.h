#pragma once

// What the driver prints through DbgPrint, kept for tests to read. Bounded: past maxEntries the
// oldest lines are dropped and counted, so a noisy fault cannot grow the process without end.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kshim {

class DebugLog {
public:
    static constexpr size_t maxEntries = 10000;

    static void append(std::string line);
    static std::vector<std::string> lines();
    static bool contains(std::string_view text);
    static uint64_t dropped();
    static void clear();
};

// Formats like printf; each call is one entry.
uint32_t DbgPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace kshim
