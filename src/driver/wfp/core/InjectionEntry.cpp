/*
 * Frees an injection entry, first giving back its reference on the net buffer list if it holds
 * one.
 */
#include "driver/wfp/core/InjectionEntry.h"

#include "driver/kshim/pool/PoolFunctions.h"
#include "driver/kshim/wfp/NetBufferList.h"
#include "driver/wfp/core/WfpConstants.h"

namespace zoclient::wfp {

void free_injection_entry(InjectionEntry* entry) {
    if (entry->packet != nullptr)
        kshim::FwpsDereferenceNetBufferList(entry->packet);
    kshim::ExFreePoolWithTag(entry, WFP_POOL_TAG);
}

} // namespace zoclient::wfp
