#include "qrtp/tunnel/LocalOutputBudget.h"

#include "app/api/AmbrelRegistry.h"
#include "base/system/RegistryUtilities.h"
#include "base/threads/ScopedLock.h"
#include "qrtp/tunnel/LocalOutputBuffer.h"

#include <algorithm>

namespace {

uint64_t megabytesSetting(const char* name, uint64_t fallback) {
    DWORD megabytes = 0;
    if (readRegistryDword(platform::HKEY_CURRENT_USER, AmbrelRegistry::kKey, name, &megabytes) != 0 ||
        megabytes == 0)
        return fallback;
    return static_cast<uint64_t>(megabytes) << 20;
}

} // namespace

LocalOutputBudget::LocalOutputBudget(uint64_t memoryBytes, uint64_t diskBytes)
    : memoryBytes(memoryBytes), diskBytes(diskBytes) {}

LocalOutputBudget& LocalOutputBudget::process() {
    static LocalOutputBudget budget(
        megabytesSetting(AmbrelRegistry::kTunnelMemoryBudgetMb, DEFAULT_MEMORY_BYTES),
        megabytesSetting(AmbrelRegistry::kTunnelDiskBudgetMb, DEFAULT_DISK_BYTES));
    return budget;
}

void LocalOutputBudget::enroll(LocalOutputBuffer* account) {
    ScopedLock guard(&lock);
    accounts.insert(account);
}

void LocalOutputBudget::leave(LocalOutputBuffer* account) {
    ScopedLock guard(&lock);
    accounts.erase(account);
}

void LocalOutputBudget::memoryGrew(uint64_t bytes) {
    const uint64_t now = memoryUsed += bytes;
    uint64_t peak = memoryPeak.load();
    while (now > peak && !memoryPeak.compare_exchange_weak(peak, now)) {
    }
}

bool LocalOutputBudget::takeDisk(uint64_t bytes) {
    uint64_t used = diskUsed.load();
    do {
        if (bytes > diskBytes || used > diskBytes - bytes)
            return false;
    } while (!diskUsed.compare_exchange_weak(used, used + bytes));
    return true;
}

void LocalOutputBudget::endFurthestBehind() {
    ScopedLock guard(&lock);
    LocalOutputBuffer* furthest = nullptr;
    for (LocalOutputBuffer* account : accounts) {
        if (account->ended()) {
            if (account->behind() > 0)
                return; // its bytes are about to be let go: that may be enough
            continue;
        }
        if (furthest == nullptr || account->behind() > furthest->behind())
            furthest = account;
    }
    if (furthest != nullptr && furthest->behind() > 0)
        furthest->markEnded();
}

void LocalOutputBudget::relieve(std::vector<LocalOutputBuffer*> buffers, ScopedLock& guard,
                                SimpleMutexInterface* ownerLock) {
    if (!overMemory())
        return;
    std::sort(buffers.begin(), buffers.end(), [](const LocalOutputBuffer* a, const LocalOutputBuffer* b) {
        return a->inMemory() > b->inMemory();
    });
    for (LocalOutputBuffer* buffer : buffers) {
        if (!overMemory() || buffer->inMemory() == 0)
            return;
        if (!buffer->spill(guard, ownerLock)) {
            endFurthestBehind();
            return;
        }
    }
}
