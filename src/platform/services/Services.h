#pragma once

#include "platform/services/ServiceControl.h"

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Our own small service manager, standing for the Windows service control manager; it needs no
// systemd.
//
// Installed: a key HKLM "SYSTEM\\CurrentControlSet\\Services\\<name>" with the values
//   "ImagePath"   REG_SZ     command line: the program's path, then its arguments, quoted as
//                            Windows programs read theirs (platform::splitCommandLine)
//   "DisplayName" REG_SZ
//   "Type"        REG_DWORD  0x10 a program of its own, 0x1 a kernel driver (recorded only)
//   "Start"       REG_DWORD  2 automatic, 3 on demand, 4 disabled (cannot be started)
//   "DeleteFlag"  REG_DWORD  1 while a removed service still runs; its key goes at its stop
//   "NotifyReady" REG_DWORD  1 for a program that tells when it is ready: it is started with
//                            AMBREL_SERVICE_READY naming a file, which it writes its pid to once
//                            it serves; until then it is StartPending (a start that never
//                            completes stays so)
//   "Group", "DependOnService" (REG_MULTI_SZ), "Description", "Tag": kept as data; nothing here
//                            orders starts by them
// A kernel driver's image is loaded, not executed: it is started through the ELF interpreter
// that the file names, as the kernel would, so the installed file needs no execute bit.
// Running: the pid file Paths::stateFolder()/services/<name>.pid holds "<pid> <start time>" (the
// start time in clock ticks since boot, from /proc/<pid>/stat), and that process lives, is not a
// zombie, started at that time and, where its executable can be read, runs the record's program
// (or, for a script, an interpreter with the script as its first argument).
// So a pid that was handed to another process since is never taken for the service.
//
// Starting runs the image directly (no shell), detached, in a session of its own with /dev/null
// as standard input and output; stopping sends SIGTERM. A start, stop or removal holds the lock
// file <name>.lock beside the pid file for its duration; a second one meanwhile gets 1055 at once.
// Changing records needs a writable HKLM hive and state folder (root), else 5.

constexpr const char* kServicesKey = "SYSTEM\\CurrentControlSet\\Services";
constexpr uint32_t kServiceKernelDriver = 0x1;
constexpr uint32_t kServiceOwnProcess = 0x10;
constexpr uint32_t kServiceSystemStart = 1;
constexpr uint32_t kServiceAutoStart = 2;
constexpr uint32_t kServiceDemandStart = 3;
constexpr uint32_t kServiceDisabledStart = 4;

// The service's key below HKLM.
std::string serviceKey(const std::string& name);

struct ServiceConfig {
    std::string imagePath;
    std::string displayName;
    uint32_t type = kServiceOwnProcess;
    uint32_t startType = kServiceDemandStart;
    bool notifyReady = false;
    std::string group;
    std::vector<std::string> dependencies;
    std::string description;
    // Read back: the tag within the group; 0 for none. requestTag makes create give the next free one.
    uint32_t tag = 0;
    bool requestTag = false;
};

// The variable that names a NotifyReady program's ready file.
constexpr const char* kServiceReadyVariable = "AMBREL_SERVICE_READY";

class Services : public ServiceControl {
public:
    // How long a start, stop, removal or recordRunning waits for another one of the same service
    // to end before it answers 1055.
    static constexpr int kLockWaitMs = 10000;

    explicit Services(int lockWaitMs = kLockWaitMs) : lockWaitMs(lockWaitMs) {}

    // 0; 1073 when it exists; 123 for a name that is empty, longer than 256 or holds a slash,
    // a backslash or a control character; 5 when HKLM cannot be written.
    uint32_t create(const std::string& name, const ServiceConfig& config);
    // 0 (a running service is marked and goes when it stops); 1060; 1072 when already marked.
    uint32_t remove(const std::string& name);
    // 0 with the record; 1060.
    uint32_t queryConfig(const std::string& name, ServiceConfig& config);
    // 0; 1060; 5 when HKLM cannot be written.
    uint32_t changeStartType(const std::string& name, uint32_t startType);

    // 0; 1060.
    uint32_t queryStatus(const std::string& name, ServiceStatus& status) override;
    // 0 once the program runs; 1060, 1056, 1058, 1072, 1055; 2 (image missing), 5, 193 from the start.
    // A caller that may not start services learns 1056 all the same when the service runs.
    uint32_t start(const std::string& name, const std::vector<std::string>& arguments) override;
    // 0 when it has ended (or, with timeoutMs 0, was asked to); 1060, 1062, 1055, 5; 1053 when it
    // still runs after timeoutMs.
    uint32_t stop(const std::string& name, int timeoutMs, ServiceStatus* status) override;
    // The service's program started some other way (by systemd, by hand) records the process as
    // the running service, as start() records what it starts, and as ready: 0; 1060; 1056 when
    // another process runs it; 5 when the process does not run the record's program; 1055.
    uint32_t recordRunning(const std::string& name, int pid);

    // Where the pid files live (created when missing).
    static std::string stateFolder();

private:
    int lockWaitMs;
};

} // namespace platform
