#include "platform/process/ElevatedRun.h"

#include "platform/process/Process.h"

#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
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

int statusOf(int raw) {
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

// The child's end, however long it takes; false with errno when it cannot be waited for.
bool waitForEnd(int pid, int* status) {
    int raw = 0;
    pid_t done = 0;
    while ((done = waitpid(pid, &raw, 0)) < 0 && errno == EINTR) {
    }
    if (done != pid)
        return false;
    *status = statusOf(raw);
    return true;
}

enum class Seen { Ended, Running, Failed };

// Without a pidfd (an older kernel, no descriptor left, or a poll that failed): a look each period
// at whether the child ended (then collected) or became the program.
Seen lookEachPeriod(int pid, const std::string& runningName, int* status) {
    for (;;) {
        poll(nullptr, 0, kLookPeriodMs);
        int raw = 0;
        const pid_t done = waitpid(pid, &raw, WNOHANG);
        if (done == pid) {
            *status = statusOf(raw);
            return Seen::Ended;
        }
        if (done < 0 && errno != EINTR)
            return Seen::Failed;
        if (processName(pid) == runningName)
            return Seen::Running;
    }
}

// Until the child ended (collected, with its status) or became the program: pkexec has no way of
// its own to say that it ran it. Its end is seen at once through a pidfd.
Seen waitUntilEndedOrRunning(int pid, const std::string& runningName, int* status) {
    const int handle = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (handle < 0)
        return lookEachPeriod(pid, runningName, status);
    pollfd entry{handle, POLLIN, 0};
    int ready = 0;
    while ((ready = poll(&entry, 1, kLookPeriodMs)) == 0 || (ready < 0 && errno == EINTR)) {
        if (ready == 0 && processName(pid) == runningName)
            break;
    }
    close(handle);
    if (ready < 0)
        return lookEachPeriod(pid, runningName, status);
    if (ready == 0)
        return Seen::Running;
    return waitForEnd(pid, status) ? Seen::Ended : Seen::Failed;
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
    const Seen seen = untilRunning               ? waitUntilEndedOrRunning(pid, programName, &status)
                      : waitForEnd(pid, &status) ? Seen::Ended
                                                 : Seen::Failed;
    if (seen == Seen::Running) {
        run.outcome = ElevatedOutcome::Running;
        run.pid = pid;
        return run;
    }
    if (seen == Seen::Failed) {
        run.error = errno != 0 ? errno : EIO;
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
