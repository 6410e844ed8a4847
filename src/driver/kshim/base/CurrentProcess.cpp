#include "driver/kshim/base/CurrentProcess.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>

namespace kshim {

namespace {
thread_local bool processSet = false;
thread_local HANDLE processOfThread = 0;

// The process's own id, asked of the kernel once: the core names the holder of its lock at every
// acquire, and a system call is dear where the daemon runs. A child of a fork asks again.
std::atomic<pid_t> ownId{0};

void forgetOwnId() {
    ownId.store(0, std::memory_order_relaxed);
}

pid_t ownProcessId() {
    static const bool forgottenInChildren = pthread_atfork(nullptr, nullptr, forgetOwnId) == 0;
    pid_t id = ownId.load(std::memory_order_relaxed);
    if (id == 0 || !forgottenInChildren) {
        id = getpid();
        ownId.store(id, std::memory_order_relaxed);
    }
    return id;
}
} // namespace

HANDLE PsGetCurrentProcessId() {
    return processSet ? processOfThread : static_cast<HANDLE>(ownProcessId());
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
