/*
 * Formats log lines and hands them to one process-wide sink, held in an atomic so that it can be
 * changed while other threads log.
 */
#include "sysint/quillon/LibQNLog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace {

std::atomic<LibQNLogFunction> logFunction{nullptr};

} // namespace

void libqn_set_log(LibQNLogFunction function) {
    logFunction.store(function);
}

void libqn_log(int level, const char* format, ...) {
    // Loaded once, so the check and the call see the same sink.
    const LibQNLogFunction function = logFunction.load();
    if (function == nullptr)
        return;
    char line[512];
    va_list arguments;
    va_start(arguments, format);
    int length = std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    if (length < 0)
        return;
    // vsnprintf returns the untruncated length: for 600 characters the line holds 511 and the
    // final zero.
    if (length >= static_cast<int>(sizeof line))
        length = sizeof line - 1;
    function(level, line, length);
}
