/*
 * Formats driver output into lines and keeps them in one process-wide queue. DbgPrint builds the
 * whole line before it calls append, so the mutex is held for queue work and not while formatting.
 * The readers take the same mutex, so threads can print while a test looks.
 */
#include "driver/kshim/base/DebugLog.h"

#include <cstdarg>
#include <cstdio>
#include <deque>
#include <mutex>

namespace kshim {

namespace {

struct DebugLogState {
    std::mutex mutex;
    std::deque<std::string> entries;
    uint64_t dropped = 0;
};

DebugLogState& debugLogState() {
    // Built on first use, so a print during static initialisation finds it ready.
    static DebugLogState state;
    return state;
}

} // namespace

void DebugLog::append(std::string line) {
    DebugLogState& state = debugLogState();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.entries.size() == maxEntries) {
        state.entries.pop_front();
        ++state.dropped;
    }
    state.entries.push_back(std::move(line));
}

std::vector<std::string> DebugLog::lines() {
    DebugLogState& state = debugLogState();
    std::lock_guard<std::mutex> lock(state.mutex);
    return {state.entries.begin(), state.entries.end()};
}

bool DebugLog::contains(std::string_view text) {
    DebugLogState& state = debugLogState();
    std::lock_guard<std::mutex> lock(state.mutex);
    for (const std::string& entry : state.entries)
        if (entry.find(text) != std::string::npos)
            return true;
    return false;
}

uint64_t DebugLog::dropped() {
    DebugLogState& state = debugLogState();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.dropped;
}

void DebugLog::clear() {
    DebugLogState& state = debugLogState();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.entries.clear();
    state.dropped = 0;
}

uint32_t DbgPrint(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    va_list copy;
    // The measuring pass uses up its argument list, so it gets a copy and arguments stays fresh
    // for the second pass.
    va_copy(copy, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // For "n=%d" with 12 the length is 4; the extra byte passed below is for the terminator, which
    // lands on the string's own. A formatting error still adds an empty entry.
    std::string line(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    if (length > 0)
        std::vsnprintf(line.data(), line.size() + 1, format, arguments);
    va_end(arguments);
    DebugLog::append(std::move(line));
    return 0;
}

} // namespace kshim
