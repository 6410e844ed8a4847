#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct UserAccount;

// Processes are named by their process id where Windows hands out process handles; 0 names none.

int currentProcessId();

// Every process the system lists in /proc, in its order.
std::vector<int> runningProcessIds();

// The executable a process runs (/proc/<pid>/exe), "" when it cannot be read (a process of another
// user, a kernel thread, a process that has ended). An executable replaced on disk while it runs
// still gives its original path.
std::string executablePath(int pid);

// The file name of executablePath, "" when that is unknown.
std::string executableBaseName(int pid);

// Splits a command line into arguments the way Windows programs read theirs: blanks and tabs
// separate; double quotes group (a quote inside is written \"); backslashes are literal except
// before a quote (2n backslashes and a quote give n backslashes, 2n+1 give n and a literal quote).
// No shell ever sees the text.
std::vector<std::string> splitCommandLine(std::string_view commandLine);

// Stands for the Windows STARTUPINFO a caller hands to a process start.
struct StartupInfo {
    uint32_t size = sizeof(StartupInfo);
    // Descriptors the new process gets as standard input, output and error; -1 gives it ours.
    int stdInput = -1;
    int stdOutput = -1;
    int stdError = -1;
};

// Stands for PROCESS_INFORMATION: the started process's id (threads have no id of their own here).
struct ProcessInformation {
    int processId = 0;
    int threadId = 0;
};

struct LaunchRequest {
    std::string program;                // a path, or a name looked up in PATH
    std::vector<std::string> arguments; // argv, the program's own name first
    std::string folder;                 // working folder; "" keeps ours
    // Run as this user (needs root): its groups, ids, home, and a fresh environment made for it.
    // Null runs as ourselves with our environment.
    const UserAccount* account = nullptr;
    // "NAME=value" entries that replace the environment the child would get otherwise.
    std::optional<std::vector<std::string>> environment;
    StartupInfo startup;
    // The process is not our child: nobody has to wait for it and no pid is returned.
    bool detached = false;
};

// Starts a program directly with fork and exec: no shell is involved. The new process gets no
// descriptor of ours but its standard ones, and a session of its own; a set-group-id program's
// group and widened umask stay with it (the new process has the user's). True when the program has
// been executed, its pid in *pid (a detached program's pid only names it: it is not our child and
// cannot be waited for); false with errno from the step that failed, including the exec itself
// (ENOENT for a program that is not there).
bool launchProcess(const LaunchRequest& request, int* pid);

// Waits up to timeoutMs (-1: no limit) for a child started by launchProcess to end and collects it.
// True with its exit code (128 + signal number when a signal ended it); false with errno ETIMEDOUT
// when it still runs, or the errno of the failure.
bool waitForProcess(int pid, int timeoutMs, int* exitCode);

// The full path of a program name as the exec would find it in PATH (in a set-id run: in the
// system's folders only), "" when it is not there. A name holding a slash is returned as it is.
std::string findProgram(const std::string& name);

// For a set-id run, before any thread starts: the variables leave this program's environment, so
// that no library in it reads them, and go on to the programs it starts (which run as the user
// alone) where their environment is not given.
void withholdVariables(const std::vector<std::string>& names);

} // namespace platform
