/*
 * Builds descriptors for pieces of memory and moves bytes between a chain of them and flat
 * buffers. A descriptor refers to the caller's memory without copying or owning it, so that memory
 * must outlive it. The chain functions follow Next to the end and take nullptr as an empty chain.
 */
#include "driver/kshim/io/Mdl.h"

#include "driver/kshim/io/Irp.h"
#include "driver/kshim/pool/KPool.h"
#include "driver/kshim/pool/PoolTag.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace kshim {

MDL* IoAllocateMdl(void* address, ULONG length, bool secondaryBuffer, bool, Irp* irp) {
    void* block = KPool::instance().allocate(sizeof(MDL), MDL_POOL_TAG);
    if (block == nullptr)
        return nullptr;
    MDL* mdl = new (block) MDL();
    mdl->Size = sizeof(MDL);
    mdl->StartVa = address;
    mdl->MappedSystemVa = address;
    mdl->ByteCount = length;
    if (irp != nullptr) {
        if (!secondaryBuffer || irp->MdlAddress == nullptr) {
            irp->MdlAddress = mdl;
        } else {
            // Walks to the tail, so the pieces keep the order in which they were added.
            MDL* last = irp->MdlAddress;
            while (last->Next != nullptr)
                last = last->Next;
            last->Next = mdl;
        }
    }
    return mdl;
}

void IoFreeMdl(MDL* mdl) {
    mdl->~MDL();
    KPool::instance().release(mdl, MDL_POOL_TAG);
}

// Nothing to do: IoAllocateMdl has already set the mapped address to the buffer's own.
void MmBuildMdlForNonPagedPool(MDL*) {}

void* MmGetSystemAddressForMdlSafe(MDL* mdl, int) {
    return mdl->MappedSystemVa;
}

void* MmGetMdlVirtualAddress(MDL* mdl) {
    return mdl->StartVa;
}

ULONG MmGetMdlByteCount(MDL* mdl) {
    return mdl->ByteCount;
}

size_t mdlChainLength(const MDL* mdl) {
    size_t length = 0;
    for (; mdl != nullptr; mdl = mdl->Next)
        length += mdl->ByteCount;
    return length;
}

std::vector<uint8_t> gatherMdlChain(const MDL* mdl) {
    std::vector<uint8_t> bytes;
    bytes.reserve(mdlChainLength(mdl));
    for (; mdl != nullptr; mdl = mdl->Next) {
        const auto* start = static_cast<const uint8_t*>(mdl->MappedSystemVa);
        bytes.insert(bytes.end(), start, start + mdl->ByteCount);
    }
    return bytes;
}

size_t scatterIntoMdlChain(MDL* mdl, const uint8_t* bytes, size_t length) {
    size_t copied = 0;
    for (; mdl != nullptr && copied < length; mdl = mdl->Next) {
        // For pieces of 10 and 20 bytes, a length of 15 copies 10 and then 5, while a length of 40
        // stops at 30, which is returned.
        const size_t piece = std::min<size_t>(mdl->ByteCount, length - copied);
        std::memcpy(mdl->MappedSystemVa, bytes + copied, piece);
        copied += piece;
    }
    return copied;
}

} // namespace kshim
