#pragma once

#include <memory>
#include <string>
#include <vector>

namespace platform {

// A program started the way CreateProcess starts one without inherited handles, by launchProcess:
// the program at the path the argument vector starts with (never looked up in PATH; a bare name is
// one in our folder), the vector exactly as given, no shell, its standard descriptors on /dev/null
// and no other descriptor of ours, signals at their defaults, a session of its own, our environment
// and folder, and the user's own group and umask where ours are a set-group-id program's. It stays
// our child, so its pid names it until it is collected; its handle (a pidfd) turns readable when
// it ends.
class SpawnedProcess {
public:
    // Null with errno when the program could not be executed (ENOENT for a missing file).
    static std::unique_ptr<SpawnedProcess> start(const std::vector<std::string>& arguments);

    // Collects the process when it has ended; one still running is left to run.
    ~SpawnedProcess();
    SpawnedProcess(const SpawnedProcess&) = delete;
    SpawnedProcess& operator=(const SpawnedProcess&) = delete;

    int processId() const { return pid; }
    // Readable (POLLIN) once the process has ended.
    int handle() const { return pidHandle; }
    // Waits up to timeoutMs (negative: no limit) for the end and collects the process; true with
    // its exit code (128 + signal number when a signal ended it).
    bool collect(int timeoutMs, int* exitCode);

private:
    SpawnedProcess(int pid, int pidHandle) : pid(pid), pidHandle(pidHandle) {}

    int pid;
    int pidHandle;
    bool collected = false;
};

} // namespace platform
