#include "platform/process/SpawnedProcess.h"

#include "platform/files/FileDescriptor.h"
#include "platform/process/Process.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform {

std::unique_ptr<SpawnedProcess> SpawnedProcess::start(const std::vector<std::string>& arguments) {
    if (arguments.empty()) {
        errno = EINVAL;
        return nullptr;
    }
    // Standard descriptors of ours could be a terminal or a log; the program gets none of them.
    const FileDescriptor nothing(open("/dev/null", O_RDWR | O_CLOEXEC));
    if (nothing.get() < 0)
        return nullptr;
    LaunchRequest request;
    const std::string& path = arguments.front();
    request.program = path.find('/') == std::string::npos ? "./" + path : path;
    request.arguments = arguments;
    request.startup.stdInput = nothing.get();
    request.startup.stdOutput = nothing.get();
    request.startup.stdError = nothing.get();
    int pid = 0;
    if (!launchProcess(request, &pid))
        return nullptr;
    // Our uncollected child: its pid cannot be reused before the pidfd is opened.
    const int pidHandle = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidHandle < 0) {
        const int openError = errno;
        kill(pid, SIGKILL);
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        errno = openError;
        return nullptr;
    }
    return std::unique_ptr<SpawnedProcess>(new SpawnedProcess(pid, pidHandle));
}

SpawnedProcess::~SpawnedProcess() {
    collect(0, nullptr);
    close(pidHandle);
}

bool SpawnedProcess::collect(int timeoutMs, int* exitCode) {
    if (collected)
        return false;
    pollfd entry{pidHandle, POLLIN, 0};
    int ready = 0;
    while ((ready = poll(&entry, 1, timeoutMs)) < 0 && errno == EINTR) {
    }
    if (ready <= 0)
        return false;
    siginfo_t info{};
    while (waitid(P_PIDFD, static_cast<id_t>(pidHandle), &info, WEXITED) < 0) {
        if (errno != EINTR)
            return false;
    }
    collected = true;
    if (exitCode != nullptr)
        *exitCode = info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
    return true;
}

} // namespace platform
