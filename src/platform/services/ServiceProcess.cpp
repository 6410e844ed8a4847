#include "platform/services/ServiceProcess.h"

#include "platform/process/Process.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {
namespace {

std::string canonicalPath(const std::string& path) {
    std::error_code error;
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(path, error);
    return error ? path : resolved.string();
}

// A script runs as its interpreter, which the kernel hands the script's path as the first argument.
std::string scriptOf(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::string interpreter;
    std::string script;
    if (!std::getline(in, interpreter, '\0') || !std::getline(in, script, '\0') || script.empty())
        return std::string();
    return canonicalPath(script);
}

// A process on its way out has given its memory back before it becomes a zombie; its status then
// shows no memory figures, which it shows to anyone while the process lives.
bool isEnding(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmSize:", 0) == 0)
            return false;
    return true;
}

} // namespace

uint64_t processStartTime(int pid) {
    if (pid <= 0)
        return 0;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line))
        return 0;
    // The name in parentheses may hold blanks and parentheses itself: fields follow the last ')'.
    const size_t close = line.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(line.substr(close + 1));
    std::string state;
    fields >> state; // field 3
    if (state == "Z" || state == "X" || state == "x")
        return 0;
    std::string skipped;
    for (int field = 4; field < 22; ++field)
        fields >> skipped;
    uint64_t startTime = 0;
    fields >> startTime; // field 22
    return fields ? startTime : 0;
}

std::string bootIdentity() {
    std::ifstream in("/proc/sys/kernel/random/boot_id");
    std::string identity;
    return std::getline(in, identity) ? identity : std::string();
}

bool hasProcessEnded(int pidfd) {
    pollfd entry{pidfd, POLLIN, 0};
    int ready = 0;
    while ((ready = poll(&entry, 1, 0)) < 0 && errno == EINTR) {
    }
    return ready != 0;
}

bool writeServiceProcess(const std::string& path, const ServiceProcess& process) {
    const std::string temporary = path + ".new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << process.pid << ' ' << process.startTime << '\n';
        out.flush();
        if (!out) {
            std::remove(temporary.c_str());
            return false;
        }
    }
    // 0644 whatever the writer's umask: users ask whether a service runs.
    if (chmod(temporary.c_str(), 0644) != 0 || std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

bool readServiceProcess(const std::string& path, ServiceProcess& process) {
    std::ifstream in(path);
    ServiceProcess read;
    if (!(in >> read.pid >> read.startTime) || read.pid <= 0)
        return false;
    process = read;
    return true;
}

bool isServiceProcessAlive(const ServiceProcess& process, const std::string& programPath) {
    const uint64_t startTime = processStartTime(process.pid);
    if (startTime == 0 || (process.startTime != 0 && startTime != process.startTime))
        return false;
    // Another user's process hides its executable; its recorded start time names it then. One
    // that is ending hides it too, and no longer runs the service.
    const std::string running = executablePath(process.pid);
    if (running.empty())
        return process.startTime != 0 && !isEnding(process.pid);
    const std::string program = canonicalPath(findProgram(programPath));
    return running == program || scriptOf(process.pid) == program;
}

bool waitForProcessEnd(int pid, int timeoutMs) {
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0)
        return errno == ESRCH;
    pollfd entry{pidfd, POLLIN, 0};
    int ready = 0;
    while ((ready = poll(&entry, 1, timeoutMs)) < 0 && errno == EINTR) {
    }
    close(pidfd);
    return ready > 0;
}

} // namespace platform
