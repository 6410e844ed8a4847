#pragma once

// The process on whose behalf the running thread works. A request arrives in the thread of the
// process that made it; the socket layer's stand-ins and the daemon set it per thread.

#include "driver/kshim/base/KernelTypes.h"

namespace kshim {

// The real process id until a ProcessScope on this thread says otherwise.
HANDLE PsGetCurrentProcessId();

class ProcessScope {
public:
    explicit ProcessScope(HANDLE processId);
    ~ProcessScope();
    ProcessScope(const ProcessScope&) = delete;
    ProcessScope& operator=(const ProcessScope&) = delete;

private:
    HANDLE previous;
    bool hadPrevious;
};

} // namespace kshim
