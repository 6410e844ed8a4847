#pragma once

// A packet as the filtering engine hands it to a callout: bytes behind a data start that can be
// moved back (retreat, into room in front) and forward (advance). Clones share the bytes, as
// clones share their buffers in the kernel, so what one writes the other sees; each has its own
// data start and length. The injected tag says which injection handle sent a packet, and the
// checksum-offload bits which checksums the hardware is asked to fill.

#include "driver/kshim/base/KernelTypes.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace kshim {

// Bytes in front of a packet's data start that a retreat may use before the buffer must grow.
constexpr size_t NET_BUFFER_DEFAULT_ROOM = 64;

constexpr uint32_t NDIS_CHECKSUM_IP_OFFLOAD = 0x10;
constexpr uint32_t NDIS_CHECKSUM_TCP_OFFLOAD = 0x04;
constexpr uint32_t NDIS_CHECKSUM_UDP_OFFLOAD = 0x08;

class NetBufferList {
public:
    // A packet whose data is `bytes`, with `room` bytes free in front of it.
    static NetBufferList* create(std::span<const uint8_t> bytes, size_t room = NET_BUFFER_DEFAULT_ROOM);

    uint8_t* data();
    size_t dataLength() const { return length; }
    std::span<const uint8_t> view() const;

    // Moves the data start back; the buffer grows at its front when it has no room left.
    // STATUS_INSUFFICIENT_RESOURCES when that growth is refused by the pool.
    NTSTATUS retreat(size_t bytes);
    void advance(size_t bytes);
    // A clone sharing the bytes, with this packet's data start and length; nullptr when the pool
    // refuses it.
    NetBufferList* clone();

    void reference() { ++references; }
    // The last release frees the packet.
    void release();
    int referenceCount() const { return references.load(); }

    HANDLE injectedBy = 0;
    uint32_t checksumOffload = 0;
    NetBufferList* parent = nullptr; // the original of a clone (referenced)

private:
    struct Storage {
        std::vector<uint8_t> bytes;
        int64_t front = 0; // logical position of bytes[0]; only grows towards the negative
    };

    NetBufferList() = default;
    ~NetBufferList();

    std::shared_ptr<Storage> storage;
    int64_t start = 0; // logical position of the data start
    size_t length = 0;
    std::atomic<int> references{1};
};

// The kernel's names for the operations on a packet.
NTSTATUS NdisRetreatNetBufferDataStart(NetBufferList* packet, ULONG bytes);
void NdisAdvanceNetBufferDataStart(NetBufferList* packet, ULONG bytes);
NTSTATUS FwpsAllocateCloneNetBufferList(NetBufferList* original, NetBufferList** clone);
void FwpsFreeCloneNetBufferList(NetBufferList* clone);
void FwpsReferenceNetBufferList(NetBufferList* packet);
void FwpsDereferenceNetBufferList(NetBufferList* packet);

} // namespace kshim
