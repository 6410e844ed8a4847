/*
 * Implements reference-counted packets whose objects come from the pool and whose bytes sit in a
 * storage block shared between a packet and its clones. Positions are logical: a packet keeps its
 * own start, the storage keeps the position of its first byte, and the difference is the index
 * into the buffer. That lets one packet grow the front without disturbing the starts of the
 * others. A clone holds a reference on its original, dropped when the clone is destroyed.
 */
#include "driver/kshim/wfp/NetBufferList.h"

#include "driver/kshim/base/BugCheck.h"
#include "driver/kshim/base/NtStatus.h"
#include "driver/kshim/pool/KPool.h"
#include "driver/kshim/pool/PoolTag.h"

#include <algorithm>
#include <new>

namespace kshim {

namespace {

// Packets come from the pool under a tag of their own, so a driver that keeps a clone is seen.
constexpr uint32_t NET_BUFFER_POOL_TAG = poolTag("Nbl ");

NetBufferList* allocatePacket() {
    void* block = KPool::instance().allocate(sizeof(NetBufferList), NET_BUFFER_POOL_TAG);
    return static_cast<NetBufferList*>(block);
}

} // namespace

NetBufferList* NetBufferList::create(std::span<const uint8_t> bytes, size_t room) {
    void* block = allocatePacket();
    if (block == nullptr)
        return nullptr;
    auto* packet = new (block) NetBufferList();
    packet->storage = std::make_shared<Storage>();
    packet->storage->bytes.assign(room, 0);
    packet->storage->bytes.insert(packet->storage->bytes.end(), bytes.begin(), bytes.end());
    // Puts the data at logical position 0, where start already is. With room 64 and 100 bytes, the
    // buffer holds 164, front is -64 and the data index is 0 - (-64) = 64.
    packet->storage->front = -static_cast<int64_t>(room);
    packet->length = bytes.size();
    return packet;
}

NetBufferList::~NetBufferList() {
    // May free the original too, if this clone held its last reference.
    if (parent != nullptr)
        parent->release();
}

uint8_t* NetBufferList::data() {
    // The pointer lasts only until the shared buffer grows, so fetch it again after a retreat on
    // this packet or on one sharing its bytes.
    return storage->bytes.data() + (start - storage->front);
}

std::span<const uint8_t> NetBufferList::view() const {
    return {storage->bytes.data() + (start - storage->front), length};
}

NTSTATUS NetBufferList::retreat(size_t bytes) {
    const int64_t wanted = start - static_cast<int64_t>(bytes);
    if (wanted < storage->front) {
        // Covers the shortfall and leaves fresh room for later. From front -64 and start 0, a
        // retreat of 80 wants -80: grow is 16 + 64 = 80, front becomes -144 and the new data index
        // is 64.
        const size_t grow = static_cast<size_t>(storage->front - wanted) + NET_BUFFER_DEFAULT_ROOM;
        storage->bytes.insert(storage->bytes.begin(), grow, 0);
        storage->front -= static_cast<int64_t>(grow);
    }
    start = wanted;
    length += bytes;
    return STATUS_SUCCESS;
}

void NetBufferList::advance(size_t bytes) {
    // Advancing by exactly the length is allowed and leaves an empty packet. Without this check
    // the unsigned length would wrap around.
    if (bytes > length)
        KeBugCheckEx(0xD1, "advance past the end of a packet");
    start += static_cast<int64_t>(bytes);
    length -= bytes;
}

NetBufferList* NetBufferList::clone() {
    void* block = allocatePacket();
    if (block == nullptr)
        return nullptr;
    auto* copy = new (block) NetBufferList();
    copy->storage = storage;
    copy->start = start;
    copy->length = length;
    copy->checksumOffload = checksumOffload;
    // Keeps the original alive as long as the clone. The injected tag is not copied, so a clone
    // starts without one.
    reference();
    copy->parent = this;
    return copy;
}

void NetBufferList::release() {
    // fetch_sub returns the count before the decrement, so 1 means this was the last reference.
    if (references.fetch_sub(1) != 1)
        return;
    // The object was built in a raw pool block, so it is destroyed by hand before the block goes
    // back.
    this->~NetBufferList();
    KPool::instance().release(this, NET_BUFFER_POOL_TAG);
}

NTSTATUS NdisRetreatNetBufferDataStart(NetBufferList* packet, ULONG bytes) {
    return packet->retreat(bytes);
}

void NdisAdvanceNetBufferDataStart(NetBufferList* packet, ULONG bytes) {
    packet->advance(bytes);
}

NTSTATUS FwpsAllocateCloneNetBufferList(NetBufferList* original, NetBufferList** clone) {
    *clone = original->clone();
    return *clone == nullptr ? STATUS_INSUFFICIENT_RESOURCES : STATUS_SUCCESS;
}

// Drops one reference only; a clone that was referenced elsewhere lives on.
void FwpsFreeCloneNetBufferList(NetBufferList* clone) {
    clone->release();
}

void FwpsReferenceNetBufferList(NetBufferList* packet) {
    packet->reference();
}

void FwpsDereferenceNetBufferList(NetBufferList* packet) {
    packet->release();
}

} // namespace kshim
