/*
 * Keeps the pids of started commands in one process-wide list and polls them for their end. keep
 * collects first, so ended commands make room before the bound is checked. The list is used only
 * under the lock, while the polling works on a local copy outside it.
 */
#include "session/commands/CommandChildren.h"

#include "base/log/Logger.h"
#include "platform/process/Process.h"

#include <cerrno>
#include <mutex>
#include <vector>

namespace {

std::mutex& childrenLock() {
    static std::mutex lock;
    return lock;
}

std::vector<int>& children() {
    static std::vector<int> list;
    return list;
}

} // namespace

size_t CommandChildren::collectEnded() {
    std::vector<int> pending;
    {
        std::lock_guard<std::mutex> guard(childrenLock());
        // Emptying the shared list gives each pid to one caller at a time; two callers polling the
        // same pid could collect it twice.
        pending.swap(children());
    }
    std::vector<int> running;
    for (const int pid : pending) {
        int exitCode = 0;
        // A time-out of 0 only asks; ETIMEDOUT means it still runs. Any other failure means it is
        // no child of ours any more.
        if (!platform::waitForProcess(pid, 0, &exitCode) && errno == ETIMEDOUT)
            running.push_back(pid);
    }
    std::lock_guard<std::mutex> guard(childrenLock());
    std::vector<int>& list = children();
    // Appended, not assigned, because other threads may have added pids during the polling; the
    // returned count includes those.
    list.insert(list.end(), running.begin(), running.end());
    return list.size();
}

void CommandChildren::keep(int pid) {
    collectEnded();
    std::lock_guard<std::mutex> guard(childrenLock());
    if (children().size() >= kMostKept) {
        LOG_WARNING("Too many running commands to watch; process %d is not collected when it ends", pid);
        return;
    }
    children().push_back(pid);
}
