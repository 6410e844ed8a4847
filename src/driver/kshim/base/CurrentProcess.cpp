#include "driver/kshim/base/CurrentProcess.h"

#include <unistd.h>

namespace kshim {

namespace {
thread_local bool processSet = false;
thread_local HANDLE processOfThread = 0;
} // namespace

HANDLE PsGetCurrentProcessId() {
    return processSet ? processOfThread : static_cast<HANDLE>(getpid());
}

ProcessScope::ProcessScope(HANDLE processId) : previous(processOfThread), hadPrevious(processSet) {
    processOfThread = processId;
    processSet = true;
}

ProcessScope::~ProcessScope() {
    processOfThread = previous;
    processSet = hadPrevious;
}

} // namespace kshim
