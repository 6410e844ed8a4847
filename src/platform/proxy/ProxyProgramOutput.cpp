#include "platform/proxy/ProxyProgramOutput.h"

#include "platform/net/Socket.h"
#include "platform/process/Process.h"
#include "platform/system/Clock.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {

int remainingMs(long long deadline) {
    const long long left = deadline - Clock::current().monotonicMilliseconds();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Reads until the end of the stream, the limit or the deadline; false on the deadline.
bool readUntilEnd(int fd, long long deadline, size_t limit, std::string& output) {
    char buffer[4096];
    for (;;) {
        const int wait = remainingMs(deadline);
        uint32_t error = 0;
        if (wait == 0 || waitReadable(fd, wait, nullptr, error) != WaitResult::Ready)
            return false;
        const ssize_t got = ::read(fd, buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return true;
        output.append(buffer, static_cast<size_t>(got) < limit - output.size() ? static_cast<size_t>(got)
                                                                               : limit - output.size());
        if (output.size() >= limit)
            return true;
    }
}

} // namespace

bool runProgramForOutput(const std::vector<std::string>& argv, int timeLimitMs, size_t outputLimit,
                         std::string& output) {
    output.clear();
    int pipe[2];
    if (argv.empty() || ::pipe2(pipe, O_CLOEXEC) != 0)
        return false;
    const int nothing = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    LaunchRequest request;
    request.program = argv[0];
    request.arguments = argv;
    request.startup.stdInput = nothing;
    request.startup.stdOutput = pipe[1];
    request.startup.stdError = nothing;
    int pid = 0;
    const bool started = launchProcess(request, &pid);
    ::close(pipe[1]);
    if (nothing >= 0)
        ::close(nothing);
    if (!started) {
        ::close(pipe[0]);
        return false;
    }
    const long long deadline = Clock::current().monotonicMilliseconds() + timeLimitMs;
    const bool read = readUntilEnd(pipe[0], deadline, outputLimit, output);
    ::close(pipe[0]);
    int exitCode = -1;
    if (!read || !waitForProcess(pid, remainingMs(deadline), &exitCode)) {
        ::kill(pid, SIGKILL);
        waitForProcess(pid, -1, &exitCode);
        return false;
    }
    return exitCode == 0;
}

} // namespace platform
