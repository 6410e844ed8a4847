#pragma once

namespace platform {

// Makes sure our child pid (from launchProcess) is gone and collected: it may end by itself for
// up to graceMs, then it is sent SIGTERM and given up to terminateMs more, then SIGKILL. True when
// the child was collected.
bool endChildProcess(int pid, int graceMs, int terminateMs);

} // namespace platform
