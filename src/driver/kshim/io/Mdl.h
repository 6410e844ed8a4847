#pragma once

// A memory descriptor: one piece of a buffer; chains through Next describe a buffer in pieces,
// as a send's data or a header put in front of it.

#include "driver/kshim/base/KernelTypes.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kshim {

class Irp;

struct MDL {
    MDL* Next = nullptr;
    CSHORT Size = 0;
    CSHORT MdlFlags = 0;
    void* MappedSystemVa = nullptr;
    void* StartVa = nullptr;
    ULONG ByteCount = 0;
    ULONG ByteOffset = 0;
};

constexpr int NormalPagePriority = 16;

// With an irp: the first descriptor becomes irp->MdlAddress, a secondary one joins the end of its
// chain. nullptr when the pool has none.
MDL* IoAllocateMdl(void* address, ULONG length, bool secondaryBuffer, bool chargeQuota, Irp* irp);
void IoFreeMdl(MDL* mdl);
void MmBuildMdlForNonPagedPool(MDL* mdl);
void* MmGetSystemAddressForMdlSafe(MDL* mdl, int priority);
void* MmGetMdlVirtualAddress(MDL* mdl);
ULONG MmGetMdlByteCount(MDL* mdl);

// The bytes a chain describes, in order: what a transport sends.
size_t mdlChainLength(const MDL* mdl);
std::vector<uint8_t> gatherMdlChain(const MDL* mdl);
// Copies into the chain as far as it reaches: what a transport answers; the bytes copied.
size_t scatterIntoMdlChain(MDL* mdl, const uint8_t* bytes, size_t length);

} // namespace kshim
