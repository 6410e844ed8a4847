#include "sysint/driver/ProcessCache.h"

#include "base/system/FileDigest.h"
#include "platform/services/ServiceProcess.h"
#include "platform/system/Clock.h"

#include <filesystem>
#include <string_view>
#include <system_error>

namespace {

constexpr uint32_t kLargestProcessId = 0x7FFFFFFF;

// /proc/<pid>/exe opens the image a process runs even after its file was replaced or removed.
std::string imageLinkOf(uint32_t processId) {
    return "/proc/" + std::to_string(processId) + "/exe";
}

uint64_t systemStartTimeOf(uint32_t processId) {
    if (processId == 0 || processId > kLargestProcessId)
        return 0;
    return platform::processStartTime(static_cast<int>(processId));
}

// A replaced or removed file is refused: its path names a file that is not the running program.
// So is a path that names another file here than the process runs, which any user can arrange
// with a mount in a namespace of his own.
std::string systemPathOf(uint32_t processId) {
    std::error_code error;
    const std::string image = imageLinkOf(processId);
    const std::string target = std::filesystem::read_symlink(image, error).string();
    if (error || target.ends_with(std::string_view(" (deleted)")))
        return std::string();
    if (!std::filesystem::equivalent(image, target, error) || error)
        return std::string();
    return target;
}

std::string systemDigestOf(uint32_t processId) {
    return computeFileMd5Hex(imageLinkOf(processId).c_str(), false);
}

} // namespace

ProcessCache::ProcessCache(StartTimeOf startTimeOf, PathOf pathOf, DigestOf digestOf)
    : startTimeOf(startTimeOf ? std::move(startTimeOf) : StartTimeOf(systemStartTimeOf)),
      pathOf(pathOf ? std::move(pathOf) : PathOf(systemPathOf)),
      digestOf(digestOf ? std::move(digestOf) : DigestOf(systemDigestOf)) {}

void ProcessCache::getProcessInfo(uint32_t processId, std::string& path, std::string& md5) {
    path.clear();
    md5.clear();
    const uint64_t startTime = startTimeOf(processId);
    if (startTime == 0)
        return;
    const int64_t now = platform::Clock::current().wallSeconds();
    for (auto it = entries.begin(); it != entries.end();) {
        if (it->expiry < now) {
            auto expired = it++;
            pool.splice(pool.end(), entries, expired);
            continue;
        }
        if (it->processId == processId && it->startTime == startTime) {
            path = it->path;
            md5 = it->md5;
            return;
        }
        ++it;
    }
    std::string readPath = pathOf(processId);
    std::string readMd5 = readPath.empty() ? std::string() : digestOf(processId);
    // A pid handed to a new process while it was read describes neither.
    if (readPath.empty() || readMd5.empty() || startTimeOf(processId) != startTime)
        return;
    path = std::move(readPath);
    md5 = std::move(readMd5);
    if (pool.empty())
        pool.emplace_back();
    entries.splice(entries.end(), pool, pool.begin());
    entries.back() = {processId, startTime, path, md5, now + kLifetimeSeconds};
}
