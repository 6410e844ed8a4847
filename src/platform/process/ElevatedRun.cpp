#include "platform/process/ElevatedRun.h"

#include "platform/process/Process.h"

#include <cerrno>

namespace platform {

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
    errno = 0;
    if (!launchProcess(request, &pid) || !waitForProcess(pid, -1, &status)) {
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
