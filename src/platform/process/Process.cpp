#include "platform/process/Process.h"

#include "platform/process/Identity.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>

extern char** environ;

namespace platform {
namespace {

constexpr const char* kUserPath = "/usr/local/bin:/usr/bin:/bin";
constexpr const char* kDefaultPath = "/usr/local/bin:/usr/bin:/bin";

// "NAME=value" of the variables a set-id run keeps from itself but hands to the programs it starts.
std::vector<std::string>& withheldVariables() {
    static std::vector<std::string> withheld;
    return withheld;
}

bool isExecutableFile(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

// Empty entries (the current folder, by an old convention) are skipped: a program is never taken
// from wherever we happen to stand.
std::string searchPath(const std::string& name, std::string_view path) {
    if (name.empty())
        return std::string();
    if (name.find('/') != std::string::npos)
        return name;
    while (!path.empty()) {
        const size_t colon = path.find(':');
        const std::string_view folder = path.substr(0, colon);
        path = colon == std::string_view::npos ? std::string_view() : path.substr(colon + 1);
        if (folder.empty())
            continue;
        std::string candidate = std::string(folder) + "/" + name;
        if (isExecutableFile(candidate))
            return candidate;
    }
    return std::string();
}

// What a login of that user would start with, plus the settings that reach its desktop session.
std::vector<std::string> environmentFor(const UserAccount& account) {
    std::vector<std::string> entries = {
        "HOME=" + account.home,
        "USER=" + account.name,
        "LOGNAME=" + account.name,
        "SHELL=" + (account.shell.empty() ? std::string("/bin/sh") : account.shell),
        std::string("PATH=") + kUserPath,
    };
    for (const char* name :
         {"LANG", "LANGUAGE", "LC_ALL", "TERM", "DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr)
            entries.push_back(std::string(name) + "=" + value);
    }
    const std::string runtime = "/run/user/" + std::to_string(account.uid);
    struct stat info {};
    if (stat(runtime.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == account.uid) {
        entries.push_back("XDG_RUNTIME_DIR=" + runtime);
        if (stat((runtime + "/bus").c_str(), &info) == 0)
            entries.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + runtime + "/bus");
    }
    return entries;
}

bool groupsOf(const UserAccount& account, std::vector<gid_t>& groups) {
    int count = 32;
    for (;;) {
        groups.resize(static_cast<size_t>(count));
        const int previous = count;
        if (getgrouplist(account.name.c_str(), account.gid, groups.data(), &count) >= 0) {
            groups.resize(static_cast<size_t>(count));
            return true;
        }
        if (count <= previous) { // no growth asked for: a real failure
            errno = ENOENT;
            return false;
        }
    }
}

std::vector<char*> pointersTo(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Everything the child needs, made before the fork: between fork and exec only async-signal-safe
// calls are allowed, so nothing there may allocate or read the user database.
struct ChildPlan {
    std::string path;
    char** argv = nullptr;
    char** envp = nullptr;
    const UserAccount* account = nullptr;
    std::vector<gid_t> groups;
    const char* folder = nullptr;
    std::optional<mode_t> fileMask;
    int sources[3] = {-1, -1, -1};
    int reportFd = -1;
};

[[noreturn]] void failChild(int reportFd, int error) {
    ssize_t ignored = write(reportFd, &error, sizeof error);
    (void)ignored;
    _exit(127);
}

[[noreturn]] void runChild(const ChildPlan& plan) {
    // Ignored signals would stay ignored across exec; the new program starts with the defaults,
    // set before the mask is lifted so none of our handlers runs here.
    for (int signal = 1; signal < NSIG; ++signal) {
        struct sigaction action {};
        action.sa_handler = SIG_DFL;
        sigaction(signal, &action, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    setsid();

    int copies[3] = {-1, -1, -1};
    for (int i = 0; i < 3; ++i) {
        if (plan.sources[i] >= 0 && (copies[i] = fcntl(plan.sources[i], F_DUPFD_CLOEXEC, 3)) < 0)
            failChild(plan.reportFd, errno);
    }
    for (int i = 0; i < 3; ++i) {
        if (copies[i] >= 0 && dup2(copies[i], i) < 0)
            failChild(plan.reportFd, errno);
    }
    if (plan.account != nullptr) {
        // initgroups, setgid, setuid, with the group list read before the fork.
        if (setgroups(plan.groups.size(), plan.groups.data()) != 0 ||
            setresgid(plan.account->gid, plan.account->gid, plan.account->gid) != 0 ||
            setresuid(plan.account->uid, plan.account->uid, plan.account->uid) != 0)
            failChild(plan.reportFd, errno);
    } else if (!dropSetGroupIdGroup()) {
        // A set-group-id program's group is its own (the installed ambrel's keeps its sockets from
        // the redirection): the programs it starts run as its user alone.
        failChild(plan.reportFd, errno);
    }
    if (plan.fileMask)
        umask(*plan.fileMask);
    if (plan.folder != nullptr && chdir(plan.folder) != 0)
        failChild(plan.reportFd, errno);
    // No descriptor of ours but the standard ones and the report pipe (closed by the exec) survives.
    if (plan.reportFd > 3)
        close_range(3, static_cast<unsigned>(plan.reportFd - 1), 0);
    close_range(static_cast<unsigned>(plan.reportFd + 1), ~0U, 0);
    execve(plan.path.c_str(), plan.argv, plan.envp);
    failChild(plan.reportFd, errno);
}

} // namespace

int currentProcessId() {
    return static_cast<int>(getpid());
}

std::vector<int> runningProcessIds() {
    std::vector<int> pids;
    std::unique_ptr<DIR, int (*)(DIR*)> folder(opendir("/proc"), closedir);
    if (!folder)
        return pids;
    while (const dirent* entry = readdir(folder.get())) {
        const std::string_view name = entry->d_name;
        if (!name.empty() && name.find_first_not_of("0123456789") == std::string_view::npos)
            pids.push_back(std::atoi(entry->d_name));
    }
    return pids;
}

std::string executablePath(int pid) {
    if (pid <= 0)
        return std::string();
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    std::string target(256, '\0');
    for (;;) {
        const ssize_t length = readlink(link.c_str(), target.data(), target.size());
        if (length < 0)
            return std::string();
        if (static_cast<size_t>(length) < target.size()) {
            target.resize(static_cast<size_t>(length));
            break;
        }
        target.resize(target.size() * 2);
    }
    constexpr std::string_view deleted = " (deleted)";
    if (target.size() > deleted.size() && target.ends_with(deleted))
        target.resize(target.size() - deleted.size());
    return target;
}

std::string executableBaseName(int pid) {
    const std::string path = executablePath(pid);
    return path.substr(path.find_last_of('/') + 1);
}

std::vector<std::string> splitCommandLine(std::string_view commandLine) {
    std::vector<std::string> arguments;
    size_t i = 0;
    const size_t n = commandLine.size();
    for (;;) {
        while (i < n && (commandLine[i] == ' ' || commandLine[i] == '\t'))
            ++i;
        if (i >= n)
            break;
        std::string argument;
        bool quoted = false;
        while (i < n && (quoted || (commandLine[i] != ' ' && commandLine[i] != '\t'))) {
            if (commandLine[i] == '\\') {
                size_t slashes = 0;
                while (i < n && commandLine[i] == '\\') {
                    ++slashes;
                    ++i;
                }
                if (i < n && commandLine[i] == '"') {
                    argument.append(slashes / 2, '\\');
                    if (slashes % 2 == 1) {
                        argument += '"';
                        ++i;
                    }
                } else {
                    argument.append(slashes, '\\');
                }
            } else if (commandLine[i] == '"') {
                quoted = !quoted;
                ++i;
            } else {
                argument += commandLine[i++];
            }
        }
        arguments.push_back(std::move(argument));
    }
    return arguments;
}

std::string findProgram(const std::string& name) {
    // A set-id run takes its programs from the system's folders only, whatever PATH says.
    const char* path = isSetIdRun() ? nullptr : std::getenv("PATH");
    return searchPath(name, path != nullptr ? path : kDefaultPath);
}

void withholdVariables(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        const char* value = std::getenv(name.c_str());
        if (value == nullptr)
            continue;
        withheldVariables().push_back(name + "=" + value);
        unsetenv(name.c_str());
    }
}

bool launchProcess(const LaunchRequest& request, int* pid) {
    std::vector<std::string> arguments = request.arguments;
    const std::string program = !request.program.empty() ? request.program
                                : !arguments.empty()     ? arguments.front()
                                                         : std::string();
    if (program.empty()) {
        errno = EINVAL;
        return false;
    }
    if (arguments.empty())
        arguments.push_back(program);

    ChildPlan plan;
    plan.path = request.account != nullptr ? searchPath(program, kUserPath) : findProgram(program);
    if (plan.path.empty()) {
        errno = ENOENT;
        return false;
    }
    std::vector<std::string> environment;
    if (request.account != nullptr) {
        environment = environmentFor(*request.account);
        if (!groupsOf(*request.account, plan.groups))
            return false;
    }
    std::vector<char*> argv = pointersTo(arguments);
    if (request.environment)
        environment = *request.environment;
    const bool inherited = request.account == nullptr && !request.environment;
    if (inherited && !withheldVariables().empty()) {
        for (char** entry = environ; *entry != nullptr; ++entry)
            environment.emplace_back(*entry);
        environment.insert(environment.end(), withheldVariables().begin(), withheldVariables().end());
    }
    std::vector<char*> envp = pointersTo(environment);
    plan.argv = argv.data();
    plan.envp = inherited && withheldVariables().empty() ? environ : envp.data();
    plan.fileMask = userFileMask();
    plan.account = request.account;
    plan.folder = request.folder.empty() ? nullptr : request.folder.c_str();
    plan.sources[0] = request.startup.stdInput;
    plan.sources[1] = request.startup.stdOutput;
    plan.sources[2] = request.startup.stdError;

    // The child reports a failure before its exec through this pipe; a successful exec closes it.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        return false;
    // Kept clear of 0-2, which the child fills with its standard descriptors.
    for (int& end : report) {
        if (end < 3) {
            const int moved = fcntl(end, F_DUPFD_CLOEXEC, 3);
            close(end);
            end = moved;
        }
    }
    if (report[0] < 0 || report[1] < 0) {
        const int error = errno;
        for (int end : report) {
            if (end >= 0)
                close(end);
        }
        errno = error;
        return false;
    }
    plan.reportFd = report[1];
    // A detached program's pid comes from the middle process, the only one that learns it.
    int detachedPid[2] = {-1, -1};
    if (request.detached && pipe2(detachedPid, O_CLOEXEC) != 0) {
        const int error = errno;
        close(report[0]);
        close(report[1]);
        errno = error;
        return false;
    }

    const pid_t child = fork();
    if (child == 0) {
        close(report[0]);
        if (request.detached) {
            // The middle process ends at once, so the program is adopted by init and never waits
            // as a zombie for us.
            const pid_t grandchild = fork();
            if (grandchild < 0)
                failChild(plan.reportFd, errno);
            if (grandchild > 0) {
                ssize_t ignored = write(detachedPid[1], &grandchild, sizeof grandchild);
                (void)ignored;
                _exit(0);
            }
        }
        runChild(plan);
    }
    const int forkError = errno;
    close(report[1]);
    if (detachedPid[1] >= 0)
        close(detachedPid[1]);
    if (child < 0) {
        close(report[0]);
        if (detachedPid[0] >= 0)
            close(detachedPid[0]);
        errno = forkError;
        return false;
    }
    int childError = 0;
    ssize_t got = 0;
    do {
        got = read(report[0], &childError, sizeof childError);
    } while (got < 0 && errno == EINTR);
    close(report[0]);
    if (request.detached || got > 0) {
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }
    pid_t started = child;
    if (detachedPid[0] >= 0) {
        // The middle process has ended (collected above), so its write is complete or never came.
        if (got == 0 && read(detachedPid[0], &started, sizeof started) != sizeof started)
            started = 0;
        close(detachedPid[0]);
    }
    if (got > 0) {
        errno = got == sizeof childError ? childError : EIO;
        return false;
    }
    if (pid != nullptr)
        *pid = static_cast<int>(started);
    return true;
}

bool waitForProcess(int pid, int timeoutMs, int* exitCode) {
    if (pid <= 0) {
        errno = ECHILD;
        return false;
    }
    const int handle = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (handle < 0)
        return false;
    pollfd entry{handle, POLLIN, 0};
    int ready = 0;
    while ((ready = poll(&entry, 1, timeoutMs)) < 0 && errno == EINTR) {
    }
    const int pollError = errno;
    close(handle);
    if (ready <= 0) {
        errno = ready == 0 ? ETIMEDOUT : pollError;
        return false;
    }
    int status = 0;
    pid_t done = 0;
    while ((done = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (done < 0)
        return false;
    if (exitCode != nullptr)
        *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
}

} // namespace platform
