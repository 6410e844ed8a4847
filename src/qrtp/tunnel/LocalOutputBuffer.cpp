#include "qrtp/tunnel/LocalOutputBuffer.h"

#include "base/threads/ScopedLock.h"
#include "platform/net/EventWaker.h"
#include "platform/net/SocketIo.h"
#include "qrtp/tunnel/LocalOutputBudget.h"

#include <sys/uio.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <utility>

namespace {

constexpr size_t kBlockBytes = OutputBlockPool::BLOCK_BYTES;
// Taken back from the spill file at a time: large writes to the socket, little memory per reader.
// Never more than the memory budget has room for, and while the process is past it only as much
// as a stalled reader may keep: the head cannot go back to the file, so every stalled reader
// keeps what it took, and the budget counts bytes, not blocks.
constexpr size_t kRefillBytes = 256 * 1024;
constexpr size_t kTightRefillBytes = LocalOutputBuffer::TIGHT_REFILL_BYTES;
// Blocks given to the socket in one send.
constexpr size_t kWritePieces = 16;
// Written to the spill file at a time before the memory they held is let go.
constexpr size_t kSpillBatchBlocks = 16;

} // namespace

LocalOutputBuffer::LocalOutputBuffer(LocalOutputBudget& budget, platform::EventWaker* wake,
                                     OutputBlockPool& pool, size_t turnBytes)
    : budget(budget), pool(pool), wake(wake), turnBytes(turnBytes) {
    budget.enroll(this);
}

LocalOutputBuffer::~LocalOutputBuffer() {
    budget.leave(this);
    budget.memoryShrank(counted);
    budget.giveDisk(file.size());
    giveBack(head, first);
    giveBack(tail, 0);
}

bool LocalOutputBuffer::append(const uint8_t* data, size_t size, int64_t now) {
    if (size > 0) {
        if (empty())
            since = now;
        const size_t total = size;
        while (size > 0) {
            if (tail.empty() || tail.back().size == kBlockBytes)
                tail.push_back(Block{pool.take(), 0});
            Block& last = tail.back();
            const size_t part = std::min(size, kBlockBytes - last.size);
            std::memcpy(last.bytes + last.size, data, part);
            last.size += part;
            data += part;
            size -= part;
        }
        tailBytes += total;
        countMemory(counted + total);
    }
    if (budget.overMemory())
        budget.holdReading();
    return budget.pastSpillMark();
}

void LocalOutputBuffer::countMemory(size_t now) {
    if (now > counted)
        budget.memoryGrew(now - counted);
    else
        budget.memoryShrank(counted - now);
    counted = now;
    heldMemory = now;
}

void LocalOutputBuffer::giveBack(Chain& chain, size_t from) {
    for (size_t i = from; i < chain.size(); ++i)
        pool.give(chain[i].bytes);
    Chain().swap(chain);
}

bool LocalOutputBuffer::refill(ScopedLock& guard, SimpleMutexInterface* lock, uint32_t& error) {
    giveBack(head, first);
    first = 0;
    start = 0;
    if (file.size() == 0) {
        // No copy: the tail's blocks become the head.
        head.swap(tail);
        tailBytes = 0;
        return true;
    }
    const uint64_t room = budget.memoryLimit() - std::min(budget.memoryLimit(), budget.memoryInUse());
    uint64_t left =
        std::min<uint64_t>(file.size(), std::clamp<uint64_t>(room, kTightRefillBytes, kRefillBytes));
    const size_t planned = static_cast<size_t>(left);
    Chain chunk;
    while (left > 0) {
        const size_t size = static_cast<size_t>(std::min<uint64_t>(left, kBlockBytes));
        chunk.push_back(Block{pool.take(), size});
        left -= size;
    }
    // Counted before the file is read: the engine appending meanwhile sees the budget as it will be.
    countMemory(counted + planned);
    guard.unlock();
    uint64_t got = 0;
    bool taken = true;
    for (Block& block : chunk) {
        const int64_t part = taken ? file.take(block.bytes, block.size, error) : 0;
        taken = part >= 0;
        block.size = taken ? static_cast<size_t>(part) : 0;
        got += block.size;
    }
    guard.relock(lock);
    head.swap(chunk);
    budget.giveDisk(got);
    heldDisk = file.size();
    countMemory(counted - (planned - static_cast<size_t>(got)));
    return taken;
}

LocalOutputBuffer::Result LocalOutputBuffer::writeTo(int socket, int64_t now, ScopedLock& guard,
                                                     SimpleMutexInterface* lock, uint32_t& error,
                                                     uint64_t* written) {
    size_t turn = 0;
    for (;;) {
        while (first < head.size() && start == head[first].size) {
            pool.give(head[first].bytes);
            ++first;
            start = 0;
        }
        if (first == head.size()) {
            if (!refill(guard, lock, error))
                return Result::Failed;
            if (head.empty()) {
                since = 0;
                return Result::Drained;
            }
            continue; // a block read short from a failing file may be empty
        }
        if (turn >= turnBytes)
            return Result::Waiting;
        iovec pieces[kWritePieces];
        size_t count = 0;
        size_t size = 0;
        for (size_t i = first; i < head.size() && count < kWritePieces && turn + size < turnBytes; ++i) {
            const size_t from = i == first ? start : 0;
            const size_t part = std::min(head[i].size - from, turnBytes - turn - size);
            if (part > 0)
                pieces[count++] = iovec{head[i].bytes + from, part};
            size += part;
        }
        guard.unlock();
        const int sent = platform::sendPiecesNow(socket, pieces, count, error);
        guard.relock(lock);
        if (sent < 0)
            return Result::Failed;
        if (sent == 0)
            return Result::Waiting;
        // Blocks written whole go back at the top of the loop, but for those the write went past.
        for (size_t left = static_cast<size_t>(sent); left > 0;) {
            const size_t step = std::min(left, head[first].size - start);
            start += step;
            left -= step;
            if (left > 0) {
                pool.give(head[first].bytes);
                ++first;
                start = 0;
            }
        }
        turn += static_cast<size_t>(sent);
        if (written != nullptr)
            *written += static_cast<uint64_t>(sent);
        since = now; // the program takes bytes: its wait starts again
        countMemory(counted - static_cast<size_t>(sent));
    }
}

bool LocalOutputBuffer::spill(ScopedLock& guard, SimpleMutexInterface* lock, uint64_t atMost) {
    // A head taken from a file that still holds bytes belongs before them. Otherwise the head is
    // spilled first, with the tail behind it.
    if (file.size() > 0)
        putHeadBack();
    std::vector<iovec> pieces;
    size_t headBytes = 0;
    for (size_t i = first; file.size() == 0 && i < head.size(); ++i) {
        const size_t from = i == first ? start : 0;
        if (head[i].size > from)
            pieces.push_back(iovec{head[i].bytes + from, head[i].size - from});
        headBytes += head[i].size - from;
    }
    const size_t total = headBytes + tailBytes;
    if (total == 0)
        return true;
    if (!budget.takeDisk(total))
        return false;
    Chain moving;
    moving.swap(tail); // still counted as memory until it is in the file
    tailBytes = 0;
    // In batches, each block let go of once it is in the file: the engine keeps appending
    // meanwhile. The head goes whole with the first batch, so whatever fails, nothing of the file
    // comes before what stays in the head.
    size_t next = 0; // blocks of moving before it are in the file
    size_t unwritten = total;
    bool written = true;
    while ((next < moving.size() || !pieces.empty()) && total - unwritten < atMost) {
        size_t batch = unwritten == total ? headBytes : 0;
        const size_t end = std::min(moving.size(), next + kSpillBatchBlocks);
        for (size_t i = next; i < end; ++i) {
            pieces.push_back(iovec{moving[i].bytes, moving[i].size});
            batch += moving[i].size;
        }
        uint32_t error = 0;
        guard.unlock();
        written = file.append(pieces.data(), pieces.size(), error);
        guard.relock(lock);
        pieces.clear();
        if (!written)
            break;
        if (unwritten == total && headBytes > 0) {
            giveBack(head, first);
            first = 0;
            start = 0;
        }
        for (; next < end; ++next)
            pool.give(moving[next].bytes);
        unwritten -= batch;
        countMemory(counted - batch);
        heldDisk = file.size();
    }
    if (unwritten > 0) {
        budget.giveDisk(unwritten);
        // What was not written, then what arrived meanwhile.
        Chain rest(moving.begin() + static_cast<std::ptrdiff_t>(next), moving.end());
        rest.insert(rest.end(), tail.begin(), tail.end());
        tail.swap(rest);
        tailBytes += unwritten - (unwritten == total ? headBytes : 0);
    }
    return written;
}

// A head taken from the file that its program has not taken yet goes back to the file's front: it
// cannot be appended behind what the file holds, and a stalled reader would otherwise keep it in
// memory for good, past the budget when many stall.
void LocalOutputBuffer::putHeadBack() {
    size_t unwritten = 0;
    for (size_t i = first; i < head.size(); ++i)
        unwritten += head[i].size - (i == first ? start : 0);
    if (unwritten == 0 || !budget.takeDisk(unwritten))
        return;
    if (!file.putBack(unwritten)) {
        budget.giveDisk(unwritten);
        return;
    }
    giveBack(head, first);
    first = 0;
    start = 0;
    heldDisk = file.size();
    countMemory(counted - unwritten);
}

void LocalOutputBuffer::clear() {
    giveBack(head, first);
    giveBack(tail, 0);
    first = 0;
    start = 0;
    tailBytes = 0;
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
