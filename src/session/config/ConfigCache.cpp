#include "session/config/ConfigCache.h"

#include "qrtp/filters/AppFilterRegistry.h"
#include "qrtp/reversed/QRTPTunnelReversed.h"

#include <atomic>

namespace {

// Never reset, so a handle names one load for the life of the process.
std::atomic<uint32_t> lastHandle{0};

} // namespace

ConfigCache::ConfigCache() : handle(lastHandle.fetch_add(1) + 1) {}

ConfigCache::~ConfigCache() = default;

bool ConfigCache::hasDynamicResource() const {
    for (const std::unique_ptr<HostRecord>& record : resources) {
        if (record->kind == HostRecord::Dynamic)
            return true;
    }
    return false;
}
