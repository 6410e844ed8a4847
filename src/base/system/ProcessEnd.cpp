#include "base/system/ProcessEnd.h"

#include "base/log/Logger.h"

#include <atomic>
#include <cstdio>
#include <unistd.h>

namespace {

std::atomic<int> leftRunning{0};

} // namespace

void ProcessEnd::noteThreadLeftRunning() {
    ++leftRunning;
}

bool ProcessEnd::threadsLeftRunning() {
    return leftRunning.load() != 0;
}

int ProcessEnd::finish(int code) {
    if (!threadsLeftRunning())
        return code;
    LOG_WARNING("%d thread(s) still running: the program ends with code %d without freeing what they use",
                leftRunning.load(), code);
    // Held to the end: a thread left running cannot begin a line that _exit would cut.
    ScopedLock guard(Logger::getMutex());
    std::fflush(nullptr);
    _exit(code);
}
