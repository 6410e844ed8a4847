/*
 * Mounts, probes and unmounts network drives by running smbnetfs and fusermount as child
 * processes. Both start and stop go through runToEnd, which bounds the helper's time, and then let
 * isNetworkMount decide what is really at the folder. No state is kept in memory between calls:
 * the mount itself is the state.
 */
#include "platform/drives/NetworkDriveClient.h"

#include "platform/drives/NetworkDrive.h"
#include "platform/drives/NetworkDriveState.h"
#include "platform/process/Process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace platform {
namespace {

std::string unmountProgram() {
    std::string program = findProgram("fusermount");
    return program.empty() ? findProgram("fusermount3") : program;
}

constexpr int kNotStarted = -1;
constexpr int kTimedOut = -2;

// Runs a helper program to its end within timeoutMs, its output to the descriptor (-1: nowhere).
// Its exit code, kNotStarted, or kTimedOut (then it has been killed).
int runToEnd(const std::vector<std::string>& arguments, int output, int timeoutMs) {
    // Serves as the child's input, and as its output when the caller gives no descriptor. If it
    // cannot be opened, nothing is launched.
    const int nothing = open("/dev/null", O_RDWR | O_CLOEXEC);
    LaunchRequest request;
    request.arguments = arguments;
    request.startup.stdInput = nothing;
    request.startup.stdOutput = output >= 0 ? output : nothing;
    request.startup.stdError = output >= 0 ? output : nothing;
    int pid = 0;
    const bool started = nothing >= 0 && launchProcess(request, &pid);
    if (nothing >= 0)
        close(nothing);
    if (!started)
        return kNotStarted;
    int exitCode = -1;
    if (!waitForProcess(pid, timeoutMs, &exitCode)) {
        kill(pid, SIGKILL);
        // Waits again after the kill, so that kTimedOut is returned only once the child has been
        // waited for.
        waitForProcess(pid, -1, nullptr);
        return kTimedOut;
    }
    return exitCode;
}

} // namespace

uint32_t networkDriveClientAvailable() {
    if (findProgram("smbnetfs").empty() || unmountProgram().empty() || access("/dev/fuse", R_OK | W_OK) != 0)
        return kNetErrorNotSupported;
    return 0;
}

uint32_t startNetworkDriveClient(const NetworkDriveState& drive, int timeoutMs) {
    // A log that cannot be opened leaves -1 here, which runToEnd takes as no output, so the mount
    // is still tried.
    const int log =
        open(drive.logPath().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    const int exitCode =
        runToEnd({"smbnetfs", drive.mountFolder(), "-o", "config=" + drive.configPath()}, log, timeoutMs);
    if (log >= 0)
        close(log);
    // A client killed at the time-out may have mounted already: the caller stops what is there.
    if (exitCode == kTimedOut)
        return kNetErrorTimeout;
    return exitCode == 0 && isNetworkMount(drive.mountFolder()) ? 0 : kNetErrorNotSupported;
}

uint32_t probeNetworkShare(const std::string& folder) {
    DIR* opened = opendir(folder.c_str());
    if (opened != nullptr) {
        closedir(opened);
        return 0;
    }
    switch (errno) {
    case ENOENT:
    case ENOTDIR:
        return kNetErrorBadNetName;
    case EACCES:
    case EPERM:
        return kNetErrorLogonFailure;
    case EIO:
    case ETIMEDOUT:
    case EHOSTUNREACH:
    case EHOSTDOWN:
    case ENETUNREACH:
    case ECONNREFUSED:
        return kNetErrorBadNetPath;
    default:
        return kNetErrorUnexpected;
    }
}

bool isNetworkMount(const std::string& folder) {
    // A mounted folder has another device number than its parent, while a plain folder shares it.
    // ENOTCONN is what stat gives for a FUSE mount whose process has died, so that still counts as
    // mounted; a missing folder does not.
    struct stat mount {};
    struct stat parent {};
    if (stat(folder.c_str(), &mount) != 0)
        return errno == ENOTCONN;
    return stat((folder + "/..").c_str(), &parent) == 0 && parent.st_dev != mount.st_dev;
}

uint32_t stopNetworkDriveClient(const std::string& folder, bool force, int timeoutMs) {
    if (!isNetworkMount(folder))
        return 0;
    const std::string program = unmountProgram();
    if (program.empty())
        return kNetErrorNotSupported;
    // The second check accepts a mount that has gone although the helper failed.
    if (runToEnd({program, "-u", "-q", folder}, -1, timeoutMs) == 0 || !isNetworkMount(folder))
        return 0;
    if (!force)
        return kNetErrorOpenFiles;
    // With force the call can take about twice timeoutMs, as each run has its own limit. The exit
    // code is ignored because the mount check below decides.
    runToEnd({program, "-u", "-z", "-q", folder}, -1, timeoutMs);
    return isNetworkMount(folder) ? kNetErrorUnexpected : 0;
}

} // namespace platform
