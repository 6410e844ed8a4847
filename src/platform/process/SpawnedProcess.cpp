#include "platform/process/SpawnedProcess.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace platform {

namespace {

// Attributes and file actions live only for one spawn.
class SpawnPlan {
public:
    SpawnPlan() {
        posix_spawnattr_init(&attributes);
        posix_spawn_file_actions_init(&actions);
    }
    ~SpawnPlan() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnPlan(const SpawnPlan&) = delete;
    SpawnPlan& operator=(const SpawnPlan&) = delete;

    int prepare() {
        sigset_t all;
        sigfillset(&all);
        sigset_t none;
        sigemptyset(&none);
        int error = posix_spawnattr_setsigdefault(&attributes, &all);
        if (error == 0)
            error = posix_spawnattr_setsigmask(&attributes, &none);
        // RESETIDS: a set-group-id caller's group (the installed ambrel's) is not passed on.
        if (error == 0)
            error = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK |
                                                              POSIX_SPAWN_SETSID | POSIX_SPAWN_RESETIDS);
        // Standard descriptors of ours could be a terminal or a log; the program gets none of them.
        for (int fd = 0; fd < 3 && error == 0; ++fd)
            error =
                posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
        if (error == 0)
            error = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
        return error;
    }

    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
};

} // namespace

std::unique_ptr<SpawnedProcess> SpawnedProcess::start(const std::vector<std::string>& arguments) {
    if (arguments.empty()) {
        errno = EINVAL;
        return nullptr;
    }
    std::vector<std::string> copies = arguments;
    std::vector<char*> argv;
    for (std::string& argument : copies)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    SpawnPlan plan;
    int error = plan.prepare();
    pid_t pid = 0;
    if (error == 0)
        error =
            posix_spawn(&pid, copies.front().c_str(), &plan.actions, &plan.attributes, argv.data(), environ);
    if (error != 0) {
        errno = error;
        return nullptr;
    }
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
