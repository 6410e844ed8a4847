/*
 * Remembers the path and digest of running programs for a limited time, so that they are not read
 * again for each connection. An entry belongs to a process id together with its start time, so a
 * reused id does not find its predecessor's data. List nodes move between the live entries and a
 * pool of spares. No lock is taken here, so callers must not overlap.
 */
#include "sysint/driver/ProcessCache.h"

#include "base/system/RunningImage.h"
#include "platform/services/ServiceProcess.h"
#include "platform/system/Clock.h"

namespace {

constexpr uint32_t kLargestProcessId = 0x7FFFFFFF;

uint64_t systemStartTimeOf(uint32_t processId) {
    // Ids that would not fit a positive int count as not running, which a start time of 0 stands
    // for.
    if (processId == 0 || processId > kLargestProcessId)
        return 0;
    return platform::processStartTime(static_cast<int>(processId));
}

} // namespace

// An empty function selects the system's own. Inside the parentheses the names mean the
// parameters, not the members.
ProcessCache::ProcessCache(StartTimeOf startTimeOf, PathOf pathOf, DigestOf digestOf)
    : startTimeOf(startTimeOf ? std::move(startTimeOf) : StartTimeOf(systemStartTimeOf)),
      pathOf(pathOf ? std::move(pathOf) : PathOf(runningImagePath)),
      digestOf(digestOf ? std::move(digestOf) : DigestOf(runningImageDigest)) {}

void ProcessCache::getProcessInfo(uint32_t processId, std::string& path, std::string& md5) {
    path.clear();
    md5.clear();
    const uint64_t startTime = startTimeOf(processId);
    if (startTime == 0)
        return;
    const int64_t now = platform::Clock::current().wallSeconds();
    for (auto it = entries.begin(); it != entries.end();) {
        if (it->expiry < now) {
            // The iterator steps on before the splice, because the moved node then belongs to the
            // pool and would lead the loop there.
            auto expired = it++;
            pool.splice(pool.end(), entries, expired);
            continue;
        }
        // A hit may hold empty strings, stored by learnProcessUnreadable; they are returned
        // without another try at reading.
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
    // Only a complete reading is kept, so after a failure the next call tries again.
    remember({processId, startTime, path, md5, now + kLifetimeSeconds});
}

void ProcessCache::learnProcessInfo(uint32_t processId, uint64_t startTime, const std::string& path,
                                    const std::string& md5) {
    if (startTime == 0 || path.empty() || md5.empty())
        return;
    const int64_t now = platform::Clock::current().wallSeconds();
    // Told again what is kept of that very process (each of its connections tells it): only its
    // time is new.
    for (Entry& entry : entries) {
        if (entry.processId == processId && entry.startTime == startTime && entry.expiry >= now &&
            entry.path == path && entry.md5 == md5) {
            entry.expiry = now + kLifetimeSeconds;
            return;
        }
    }
    // Told of a process that has ended since, or of an earlier one of its pid.
    if (startTimeOf(processId) != startTime)
        return;
    // The old entry must go first: lookups take the first match in the list, and the new one is
    // added at the end.
    forget(processId, startTime);
    remember({processId, startTime, path, md5, now + kLifetimeSeconds});
}

void ProcessCache::learnProcessUnreadable(uint32_t processId) {
    const uint64_t startTime = startTimeOf(processId);
    if (startTime == 0)
        return;
    forget(processId, startTime);
    remember({processId, startTime, "", "", platform::Clock::current().wallSeconds() + kLifetimeSeconds});
}

// Stops at the first match, relying on there being one entry per process and start time.
void ProcessCache::forget(uint32_t processId, uint64_t startTime) {
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (it->processId == processId && it->startTime == startTime) {
            pool.splice(pool.end(), entries, it);
            return;
        }
    }
}

void ProcessCache::remember(Entry entry) {
    if (pool.empty())
        pool.emplace_back();
    // Reuses a spare node, making one only when the pool is empty; the assignment then replaces
    // its old contents.
    entries.splice(entries.end(), pool, pool.begin());
    entries.back() = std::move(entry);
}
