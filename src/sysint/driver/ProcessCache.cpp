#include "sysint/driver/ProcessCache.h"

#include "base/system/FileDigest.h"
#include "base/system/ProcessUtilities.h"
#include "platform/system/Clock.h"

ProcessCache::ProcessCache(PathOf pathOf, DigestOf digestOf)
    : pathOf(pathOf ? std::move(pathOf) : PathOf(getProcessExePath)),
      digestOf(digestOf ? std::move(digestOf) : DigestOf([](const std::string& file) {
          return computeFileMd5Hex(file.c_str(), false);
      })) {}

void ProcessCache::getProcessInfo(uint32_t processId, std::string& path, std::string& md5) {
    const int64_t now = platform::Clock::current().wallSeconds();
    for (auto it = entries.begin(); it != entries.end();) {
        if (it->expiry < now) {
            auto expired = it++;
            pool.splice(pool.end(), entries, expired);
            continue;
        }
        if (it->processId == processId) {
            path = it->path;
            md5 = it->md5;
            return;
        }
        ++it;
    }
    path = pathOf(processId);
    md5 = path.empty() ? std::string() : digestOf(path);
    if (path.empty() || md5.empty())
        return;
    if (pool.empty())
        pool.emplace_back();
    entries.splice(entries.end(), pool, pool.begin());
    entries.back() = {processId, path, md5, now + kLifetimeSeconds};
}
