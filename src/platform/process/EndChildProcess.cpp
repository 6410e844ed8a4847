/*
 * Ends a child in escalating steps, stopping at the first wait that collects it.
 */
#include "platform/process/EndChildProcess.h"

#include "platform/process/Process.h"

#include <signal.h>

namespace platform {

bool endChildProcess(int pid, int graceMs, int terminateMs) {
    // To kill, zero or a negative pid would mean a group of processes.
    if (pid <= 0)
        return false;
    if (waitForProcess(pid, graceMs, nullptr))
        return true;
    kill(pid, SIGTERM);
    if (waitForProcess(pid, terminateMs, nullptr))
        return true;
    kill(pid, SIGKILL);
    return waitForProcess(pid, -1, nullptr);
}

} // namespace platform
