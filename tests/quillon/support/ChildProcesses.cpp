/*
 * Finds the direct children of this process by walking the numeric folders of /proc and reading
 * the parent's id from each stat file. The lookup by name filters that list, and a polling wait
 * lets a test repeat such checks until they hold. Each call takes a new snapshot.
 */
#include "quillon/support/ChildProcesses.h"

#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <poll.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace quillontest {

std::string procText(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    char buffer[1024];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    return got > 0 ? std::string(buffer, static_cast<size_t>(got)) : std::string();
}

std::vector<ChildProcess> childProcesses() {
    std::vector<ChildProcess> children;
    const std::unique_ptr<DIR, int (*)(DIR*)> folder(opendir("/proc"), closedir);
    if (!folder)
        return children;
    while (const dirent* entry = readdir(folder.get())) {
        const std::string name = entry->d_name;
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string text = procText("/proc/" + name + "/stat");
        const size_t open = text.find('(');
        // The name may itself contain spaces or parentheses, so it ends at the last ')': in "7 (a)
        // b) S 1" the name is "a) b" and the state starts two characters after it.
        const size_t close = text.rfind(')');
        // A process that ended since readdir gives an empty text and is skipped here.
        if (open == std::string::npos || close == std::string::npos || close + 2 > text.size())
            continue;
        std::istringstream rest(text.substr(close + 2));
        ChildProcess child;
        int parent = 0;
        rest >> child.state >> parent;
        if (parent != getpid())
            continue;
        child.pid = std::stoi(name);
        child.name = text.substr(open + 1, close - open - 1);
        children.push_back(child);
    }
    return children;
}

std::vector<ChildProcess> childrenNamed(const std::string& name) {
    std::vector<ChildProcess> found;
    for (const ChildProcess& child : childProcesses()) {
        if (child.name == name)
            found.push_back(child);
    }
    return found;
}

bool eventually(const std::function<bool()>& condition, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        // One more check after the deadline, so a condition that came true during the last pause
        // still counts.
        if (std::chrono::steady_clock::now() >= deadline)
            return condition();
        poll(nullptr, 0, 10);
    }
    return true;
}

} // namespace quillontest
