#include "qrtp/tunnel/LocalOutputBudget.h"

#include "app/api/AmbrelRegistry.h"
#include "base/system/RegistryUtilities.h"
#include "base/threads/ScopedLock.h"
#include "platform/net/EventWaker.h"
#include "qrtp/engine/ReadHold.h"
#include "qrtp/tunnel/LocalOutputBuffer.h"

#include <algorithm>
#include <utility>

namespace {

uint64_t megabytesSetting(const char* name, uint64_t fallback) {
    DWORD megabytes = 0;
    if (readRegistryDword(platform::HKEY_CURRENT_USER, AmbrelRegistry::kKey, name, &megabytes) != 0 ||
        megabytes == 0)
        return fallback;
    return static_cast<uint64_t>(megabytes) << 20;
}

void raisePeak(std::atomic<uint64_t>& peak, uint64_t now) {
    uint64_t seen = peak.load();
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
}

} // namespace

LocalOutputBudget::LocalOutputBudget(uint64_t memoryBytes, uint64_t diskBytes)
    : memoryBytes(memoryBytes), diskBytes(diskBytes) {}

LocalOutputBudget::~LocalOutputBudget() {
    releaseHolds();
}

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
    raisePeak(memoryPeak, memoryUsed += bytes);
}

void LocalOutputBudget::memoryShrank(uint64_t bytes) {
    memoryUsed -= bytes;
    if (holding.load() && !overMemory())
        releaseHolds();
}

void LocalOutputBudget::holdReading() {
    const std::shared_ptr<ReadHold> hold = ReadHold::ofThisThread();
    if (!hold || hold->engaged())
        return;
    hold->engage();
    std::vector<platform::EventWaker*> owners;
    {
        ScopedLock guard(&lock);
        // The first hold wakes every owner: the memory may be another tunnel's, whose thread
        // would otherwise not look at the budget before its next event.
        if (holds.empty())
            for (LocalOutputBuffer* account : accounts)
                if (account->owner() != nullptr)
                    owners.push_back(account->owner());
        holds.push_back(hold);
        holding = true;
        std::sort(owners.begin(), owners.end());
        owners.erase(std::unique(owners.begin(), owners.end()), owners.end());
        for (platform::EventWaker* owner : owners)
            owner->signal();
    }
    // Spilled below the budget before the hold was listed: nobody else would release it.
    if (!overMemory())
        releaseHolds();
}

void LocalOutputBudget::releaseHolds() {
    std::vector<std::shared_ptr<ReadHold>> released;
    {
        ScopedLock guard(&lock);
        released.swap(holds);
        holding = false;
    }
    for (const std::shared_ptr<ReadHold>& hold : released)
        hold->release();
}

bool LocalOutputBudget::takeDisk(uint64_t bytes) {
    uint64_t used = diskUsed.load();
    do {
        if (bytes > diskBytes || used > diskBytes - bytes)
            return false;
    } while (!diskUsed.compare_exchange_weak(used, used + bytes));
    raisePeak(diskPeak, used + bytes);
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

bool LocalOutputBudget::relieve(std::vector<LocalOutputBuffer*> buffers, ScopedLock& guard,
                                SimpleMutexInterface* ownerLock) {
    if (!pastSpillMark())
        return false;
    // The program that has taken nothing for longest first: spilling a reader that keeps up would
    // make it read back from the file what it was about to take from memory. Among equals, the
    // largest.
    std::sort(buffers.begin(), buffers.end(), [](const LocalOutputBuffer* a, const LocalOutputBuffer* b) {
        if (a->waitingSince() != b->waitingSince())
            return a->waitingSince() < b->waitingSince();
        return a->inMemory() > b->inMemory();
    });
    uint64_t allowance = RELIEF_BYTES;
    for (LocalOutputBuffer* buffer : buffers) {
        if (!pastSpillMark() || buffer->inMemory() == 0)
            return false;
        if (allowance == 0)
            return true;
        // Only this thread moves the file's bytes: what it holds more now is what this spill moved.
        const uint64_t before = buffer->spilled();
        if (!buffer->spill(guard, ownerLock, allowance)) {
            endFurthestBehind();
            return false;
        }
        const uint64_t moved = buffer->spilled() - std::min(before, buffer->spilled());
        allowance -= std::min(allowance, std::max<uint64_t>(moved, 1));
    }
    return allowance == 0 && pastSpillMark();
}
