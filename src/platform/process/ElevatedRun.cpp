#include "platform/process/ElevatedRun.h"

#include "platform/process/Process.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

namespace platform {

namespace {

// How often the name of a waiting pkexec is looked at: the time a started program's caller goes
// on waiting at most. Its end is seen at once.
constexpr int kLookPeriodMs = 50;

// The kernel keeps this much of the executed file's name as a process's name.
constexpr size_t kProcessNameBytes = 15;

// The name a process has while it runs the program: its file name, cut as the kernel cuts it.
std::string processNameOf(const std::string& program) {
    const size_t slash = program.rfind('/');
    return program.substr(slash == std::string::npos ? 0 : slash + 1, kProcessNameBytes);
}

// Readable whoever the process runs as now, and kept until the child is collected. Our own name
// stays a moment after the start reported pkexec executed (the kernel renames later in the same
// exec), a moment the first look, a period later, is past.
std::string processName(int pid) {
    std::string name;
    std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/comm"), name);
    return name;
}

// Until the child ended (true) or became the program: pkexec has no way of its own to say that it
// ran it.
bool waitUntilEndedOrRunning(int pid, const std::string& runningName, int* error) {
    const int handle = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (handle < 0) {
        *error = errno;
        return true;
    }
    pollfd entry{handle, POLLIN, 0};
    int ready = 0;
    while ((ready = poll(&entry, 1, kLookPeriodMs)) == 0 || (ready < 0 && errno == EINTR)) {
        if (ready == 0 && processName(pid) == runningName)
            break;
    }
    *error = ready < 0 ? errno : 0;
    close(handle);
    return ready != 0;
}

} // namespace

ElevatedRun runElevated(const std::string& program, const std::vector<std::string>& arguments,
                        const std::string& folder, ElevatedWait wait) {
    ElevatedRun run;
    LaunchRequest request;
    request.program = findProgram("pkexec");
    if (request.program.empty()) {
        run.outcome = ElevatedOutcome::NoHelper;
        run.error = ENOENT;
        return run;
    }
    request.arguments = {request.program, program};
    request.arguments.insert(request.arguments.end(), arguments.begin(), arguments.end());
    request.folder = folder;
    int pid = 0;
    int status = -1;
    errno = 0;
    if (!launchProcess(request, &pid)) {
        run.error = errno != 0 ? errno : EIO;
        return run;
    }
    const std::string pkexecName = processNameOf(request.program);
    const std::string programName = processNameOf(program);
    const bool untilRunning = wait == ElevatedWait::Running && programName != pkexecName;
    if (untilRunning && !waitUntilEndedOrRunning(pid, programName, &run.error)) {
        run.outcome = ElevatedOutcome::Running;
        run.pid = pid;
        return run;
    }
    if (run.error != 0 || !waitForProcess(pid, -1, &status)) {
        run.error = run.error != 0 ? run.error : errno != 0 ? errno : EIO;
        return run;
    }
    switch (status) {
    case kElevationDismissedStatus:
        run.outcome = ElevatedOutcome::Dismissed;
        break;
    case kElevationRefusedStatus:
        run.outcome = ElevatedOutcome::Refused;
        break;
    default:
        run.outcome = ElevatedOutcome::Ran;
        run.exitCode = status;
    }
    return run;
}

} // namespace platform
