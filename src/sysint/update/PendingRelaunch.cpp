/*
 * Holds one program path for the whole process under a mutex and launches it through the shell at
 * most once per request. An empty path means that nothing is pending, and a later request
 * overwrites an earlier one.
 */
#include "sysint/update/PendingRelaunch.h"

#include "base/log/Logger.h"
#include "sysint/update/UpdateSystem.h"

#include <mutex>

namespace {

std::mutex lock;
std::string pending;

} // namespace

void PendingRelaunch::ask(const std::string& program) {
    std::lock_guard<std::mutex> guard(lock);
    pending = program;
}

bool PendingRelaunch::asked() {
    std::lock_guard<std::mutex> guard(lock);
    return !pending.empty();
}

bool PendingRelaunch::start() {
    std::string program;
    {
        std::lock_guard<std::mutex> guard(lock);
        // Swapping under the lock takes and clears the request in one step, so a second call finds
        // nothing, and the launch runs unlocked.
        program.swap(pending);
    }
    if (program.empty())
        return false;
    const int result = UpdateSystem::current().shellExecute("open", program.c_str(), "-postupgrade2 ",
                                                            UpdateSystem::kShowNormal);
    if (result <= 32) {
        LOG_ERROR("The updated program %s could not be started again, %d", program.c_str(), result);
        return false;
    }
    LOG_INFO("The updated program %s starts again", program.c_str());
    return true;
}
