#include "platform/crashdump/FullDumpChild.h"

#include "platform/crashdump/SignalSafeText.h"
#include "platform/process/Identity.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace platform::crashdump {
namespace {

// Only one crash is handled per process, so the argument texts may live in static storage and
// spare the alternate stack.
char gdbPidText[24];
char gdbCommand[PATH_MAX + 16];

[[noreturn]] void startGdb(const char* gdb, int gate) {
    char go = 0;
    while (read(gate, &go, 1) < 0 && errno == EINTR) {
    }
    close(gate);
    if (!platform::dropSetGroupIdGroup())
        _exit(127);
    const int quiet = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (quiet >= 0) {
        dup2(quiet, 0);
        dup2(quiet, 1);
        dup2(quiet, 2);
    }
    umask(077);
    alarm(FullDumpChild::kTimeLimitSeconds);
    const char* const argv[] = {gdb,  "-batch",   "-nx", "-iex",     "set debuginfod enabled off",
                                "-p", gdbPidText, "-ex", gdbCommand, nullptr};
    execve(gdb, const_cast<char* const*>(argv), environ);
    _exit(127);
}

} // namespace

bool FullDumpChild::run(const char* gdb, const char* path, int fd) {
    if (gdb == nullptr || gdb[0] == '\0')
        return false;
    SignalSafeText(gdbPidText, sizeof gdbPidText).appendDecimal(static_cast<uint64_t>(getpid()));
    SignalSafeText line(gdbCommand, sizeof gdbCommand);
    line.append("gcore ").append(path);
    if (line.full())
        return false;
    int gate[2];
    if (pipe2(gate, O_CLOEXEC) != 0)
        return false;
    const pid_t child = _Fork();
    if (child == 0) {
        close(gate[1]);
        startGdb(gdb, gate[0]);
    }
    close(gate[0]);
    if (child > 0)
        prctl(PR_SET_PTRACER, static_cast<unsigned long>(child), 0, 0, 0); // fails where Yama is absent
    while (write(gate[1], "g", 1) < 0 && errno == EINTR) {
    }
    close(gate[1]);
    if (child < 0)
        return false;
    int status = 0;
    pid_t waited;
    while ((waited = waitpid(child, &status, 0)) < 0 && errno == EINTR) {
    }
    struct stat info {};
    const bool written = fstat(fd, &info) == 0 && info.st_size > 0;
    // With SIGCHLD ignored the child is reaped by the kernel and only the file can tell.
    if (waited < 0)
        return written;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && written;
}

} // namespace platform::crashdump
