#pragma once

// The children of the test process as /proc lists them, to see what commands the service started
// and whether any of them is left as a zombie.
#include <dirent.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace quillontest {

struct ChildProcess {
    int pid = 0;
    std::string name;
    char state = '?';
};

inline std::vector<ChildProcess> childProcesses() {
    std::vector<ChildProcess> children;
    DIR* folder = opendir("/proc");
    if (folder == nullptr)
        return children;
    while (const dirent* entry = readdir(folder)) {
        const std::string name = entry->d_name;
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream in("/proc/" + name + "/stat");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const size_t open = text.find('(');
        const size_t close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos)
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
    closedir(folder);
    return children;
}

inline std::vector<ChildProcess> childrenNamed(const std::string& name) {
    std::vector<ChildProcess> found;
    for (const ChildProcess& child : childProcesses()) {
        if (child.name == name)
            found.push_back(child);
    }
    return found;
}

// Checks until the condition holds or the time is up (a short pause between checks, so the wait
// costs no CPU); the condition's last answer.
inline bool eventually(const std::function<bool()>& condition, int timeoutMs = 60000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return condition();
        poll(nullptr, 0, 10);
    }
    return true;
}

} // namespace quillontest
