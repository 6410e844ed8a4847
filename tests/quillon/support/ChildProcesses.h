#pragma once

// The children of the test process as /proc lists them, to see what commands the service started
// and whether any of them is left as a zombie.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace quillontest {

struct ChildProcess {
    int pid = 0;
    std::string name;
    char state = '?';
};

// The text of a small /proc file; "" when the process has gone meanwhile.
std::string procText(const std::string& path);

std::vector<ChildProcess> childProcesses();

std::vector<ChildProcess> childrenNamed(const std::string& name);

// Checks until the condition holds or the time is up (a short pause between checks, so the wait
// costs no CPU); the condition's last answer.
bool eventually(const std::function<bool()>& condition, int timeoutMs = 60000);

} // namespace quillontest
