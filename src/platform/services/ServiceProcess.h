#pragma once

#include <cstdint>
#include <string>

namespace platform {

// The process a service's pid file names, told apart from a later process that got the same pid.
struct ServiceProcess {
    int pid = 0;
    uint64_t startTime = 0; // clock ticks after boot, /proc/<pid>/stat; 0 when unknown
};

// The start time of a live process; 0 when it has ended (a zombie included) or cannot be read.
uint64_t processStartTime(int pid);

// What tells this boot of the machine from the others (the kernel's boot id); "" when unknown. Start
// times count from the boot, so one recorded before a reboot may match another process after it.
std::string bootIdentity();

// True when the process a pidfd holds has ended; looks once, without waiting.
bool hasProcessEnded(int pidfd);

// "<pid> <start time>" written to a new file beside the path and renamed over it (mode 0644).
bool writeServiceProcess(const std::string& path, const ServiceProcess& process);
bool readServiceProcess(const std::string& path, ServiceProcess& process);

// The process still runs, started when recorded, and (where its executable can be read) runs the
// program at programPath.
bool isServiceProcessAlive(const ServiceProcess& process, const std::string& programPath);

// Waits up to timeoutMs for the process to end (it need not be our child): true once it has ended
// or is not there, false while it still runs.
bool waitForProcessEnd(int pid, int timeoutMs);

} // namespace platform
