/*
 * Runs a program through pkexec and sorts the result into outcomes. The helper is looked up first,
 * then launched as a child and waited for, and its exit status tells a refusal by pkexec from the
 * program's own end.
 */
#include "platform/process/ElevatedRun.h"

#include "platform/process/Process.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {

int statusOf(int raw) {
    // waitpid without options reports only ended children, so one that did not exit was killed by
    // a signal. Signal 9 gives 137, as in a shell.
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

} // namespace

ElevatedRun runElevated(const std::string& program, const std::vector<std::string>& arguments,
                        const std::string& folder) {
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
    // Cleared so that an older error is not reported as this one; EIO stands in when a failure
    // leaves errno at 0. The outcome then stays at its default, NotStarted.
    errno = 0;
    if (!launchProcess(request, &pid) || !waitForEnd(pid, &status)) {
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
