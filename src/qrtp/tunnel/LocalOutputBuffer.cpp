#include "qrtp/tunnel/LocalOutputBuffer.h"

#include "base/threads/ScopedLock.h"
#include "platform/net/EventWaker.h"
#include "platform/net/SocketIo.h"
#include "qrtp/tunnel/LocalOutputBudget.h"

#include <algorithm>
#include <utility>

namespace {

// Taken back from the spill file at a time: large writes to the socket, little memory per reader;
// while the process is past its memory budget, only as much as a stalled reader may keep.
constexpr size_t kRefillBytes = 256 * 1024;
constexpr size_t kTightRefillBytes = 16 * 1024;

} // namespace

LocalOutputBuffer::LocalOutputBuffer(LocalOutputBudget& budget, platform::EventWaker* wake)
    : budget(budget), wake(wake) {
    budget.enroll(this);
}

LocalOutputBuffer::~LocalOutputBuffer() {
    budget.leave(this);
    budget.memoryShrank(counted);
    budget.giveDisk(file.size());
}

bool LocalOutputBuffer::append(const uint8_t* data, size_t size, int64_t now) {
    if (size > 0) {
        if (empty())
            since = now;
        tail.insert(tail.end(), data, data + size);
        countMemory(counted + size);
    }
    return budget.overMemory();
}

void LocalOutputBuffer::countMemory(size_t now) {
    if (now > counted)
        budget.memoryGrew(now - counted);
    else
        budget.memoryShrank(counted - now);
    counted = now;
    heldMemory = now;
}

bool LocalOutputBuffer::refill(ScopedLock& guard, SimpleMutexInterface* lock, uint32_t& error) {
    std::vector<uint8_t>().swap(head);
    start = 0;
    if (file.size() == 0) {
        // No copy: the tail becomes the head.
        head.swap(tail);
        return true;
    }
    const size_t most = budget.overMemory() ? kTightRefillBytes : kRefillBytes;
    std::vector<uint8_t> chunk(static_cast<size_t>(std::min<uint64_t>(file.size(), most)));
    guard.unlock();
    const int64_t got = file.take(chunk.data(), chunk.size(), error);
    guard.relock(lock);
    if (got < 0)
        return false;
    chunk.resize(static_cast<size_t>(got));
    head.swap(chunk);
    budget.giveDisk(static_cast<uint64_t>(got));
    heldDisk = file.size();
    countMemory(head.size() + tail.size());
    return true;
}

LocalOutputBuffer::Result LocalOutputBuffer::writeTo(int socket, int64_t now, ScopedLock& guard,
                                                     SimpleMutexInterface* lock, uint32_t& error,
                                                     uint64_t* written) {
    for (;;) {
        if (start == head.size()) {
            if (!refill(guard, lock, error))
                return Result::Failed;
            if (head.empty()) {
                since = 0;
                return Result::Drained;
            }
        }
        const uint8_t* data = head.data() + start;
        const size_t size = head.size() - start;
        guard.unlock();
        const int sent = platform::sendNow(socket, data, size, error);
        guard.relock(lock);
        if (sent < 0)
            return Result::Failed;
        if (sent == 0)
            return Result::Waiting;
        start += static_cast<size_t>(sent);
        if (written != nullptr)
            *written += static_cast<uint64_t>(sent);
        since = now; // the program takes bytes: its wait starts again
        countMemory(counted - static_cast<size_t>(sent));
    }
}

bool LocalOutputBuffer::spill(ScopedLock& guard, SimpleMutexInterface* lock) {
    // The head goes first, and only while the file is empty: it is before whatever the file holds.
    const size_t headPart = file.size() == 0 ? head.size() - start : 0;
    const size_t total = headPart + tail.size();
    if (total == 0)
        return true;
    if (!budget.takeDisk(total))
        return false;
    std::vector<uint8_t> moving;
    moving.swap(tail); // still counted as memory until it is in the file
    uint32_t error = 0;
    guard.unlock();
    const bool headWritten = headPart == 0 || file.append(head.data() + start, headPart, error);
    const bool tailWritten = headWritten && file.append(moving.data(), moving.size(), error);
    guard.relock(lock);
    if (headWritten && headPart > 0) {
        std::vector<uint8_t>().swap(head);
        start = 0;
    }
    if (!tailWritten) {
        budget.giveDisk(headWritten ? moving.size() : total);
        // What arrived meanwhile comes after it.
        moving.insert(moving.end(), tail.begin(), tail.end());
        tail.swap(moving);
    }
    heldDisk = file.size();
    countMemory(head.size() - start + tail.size());
    return tailWritten;
}

void LocalOutputBuffer::clear() {
    std::vector<uint8_t>().swap(head);
    std::vector<uint8_t>().swap(tail);
    start = 0;
    since = 0;
    budget.giveDisk(file.size());
    file.clear();
    heldDisk = 0;
    countMemory(0);
}

void LocalOutputBuffer::markEnded() {
    endedByBudget = true;
    if (wake != nullptr)
        wake->signal();
}

void LocalOutputBuffer::restartWait(int64_t now) {
    if (!empty())
        since = now;
}
