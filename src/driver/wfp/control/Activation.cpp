/*
 * Switches the driver between having a controller and having none. Activation does everything that
 * can fail first (parsing, the event reference, the copy of the ranges) and then swaps the results
 * into the globals under the WFP lock, so an error leaves the earlier controller untouched.
 * Inactivation clears the same fields under the same lock. The globals own one reference on the
 * event, which is given back after the lock is released by the call that replaces or clears it.
 */
#include "driver/wfp/control/Activation.h"

#include "driver/common/ActivateRequest.h"
#include "driver/common/DriverIoctlProtocol.h"
#include "driver/kshim/base/CurrentProcess.h"
#include "driver/kshim/base/NtStatus.h"
#include "driver/kshim/object/ObjectFunctions.h"
#include "driver/kshim/pool/PoolFunctions.h"
#include "driver/kshim/sync/KEvent.h"
#include "driver/wfp/core/FlowRecord.h"
#include "driver/wfp/core/WfpConstants.h"
#include "driver/wfp/core/WfpGlobals.h"
#include "driver/wfp/timers/Timers.h"

#include <cstddef>
#include <new>

namespace zoclient::wfp {

using namespace kshim;

namespace {

// Under the lock.
void drop_exceptions(WfpGlobals* globals) {
    if (globals->exceptions != nullptr)
        ExFreePoolWithTag(globals->exceptions, WFP_POOL_TAG);
    globals->exceptions = nullptr;
}

// nullptr with STATUS_INSUFFICIENT_RESOURCES when the pool has none; nullptr with success for
// no ranges.
NTSTATUS copy_exceptions(std::span<const uint8_t> input, bool caller32, uint32_t count,
                         ExceptionBlock** block) {
    *block = nullptr;
    if (count == 0)
        return STATUS_SUCCESS;
    // The block is its header up to ranges plus one ExceptionRange per entry, so three ranges take
    // offsetof(ranges) + 3 * sizeof(ExceptionRange) bytes. Widening count first makes the product
    // a size_t.
    const size_t bytes = offsetof(ExceptionBlock, ranges) + size_t{count} * sizeof(ExceptionRange);
    void* memory = ExAllocatePoolWithTag(NonPagedPool, bytes, WFP_POOL_TAG);
    if (memory == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    auto* copy = static_cast<ExceptionBlock*>(memory);
    copy->count = count;
    for (uint32_t index = 0; index < count; ++index)
        new (&copy->ranges[index]) ExceptionRange(ActivateRequest::range(input.data(), caller32, index));
    *block = copy;
    return STATUS_SUCCESS;
}

} // namespace

NTSTATUS wfp_activate_driver(WfpGlobals* globals, std::span<const uint8_t> input, bool caller32) {
    ActivateRequest request;
    NTSTATUS status = ActivateRequest::parse(input, caller32, request);
    if (!NT_SUCCESS(status))
        return status;
    if (request.eventHandle == 0)
        return STATUS_INVALID_PARAMETER;
    KEvent* event = nullptr;
    // The handle belongs to the calling process, so UserMode has it checked for type and for the
    // right to set the event. The reference keeps the event alive even after the caller closes its
    // handle.
    status = ObReferenceObjectByHandle(request.eventHandle, EVENT_MODIFY_STATE, ExEventObjectType, UserMode,
                                       &event, nullptr);
    if (!NT_SUCCESS(status))
        return status;
    ExceptionBlock* exceptions = nullptr;
    status = copy_exceptions(input, caller32, request.rangeCount, &exceptions);
    if (!NT_SUCCESS(status)) {
        // The event reference is all that has been gathered so far, and the globals do not own it
        // yet, so it is returned here.
        ObDereferenceObject(event);
        return status;
    }
    acquire_wfp_lock(globals);
    // A second activation simply takes over: the earlier event is set aside here and dereferenced
    // once the lock is free.
    KEvent* earlier = globals->controller_event;
    globals->controller_event = event;
    drop_exceptions(globals);
    globals->exceptions = exceptions;
    // Must run in the context of the process that sent the request, because that process is
    // recorded as the controller.
    globals->controlling_process = PsGetCurrentProcessId();
    arm_timer(&globals->request_cleaner);
    arm_timer(&globals->inactivity);
    globals->active = true;
    release_wfp_lock(globals);
    if (earlier != nullptr)
        ObDereferenceObject(earlier);
    return STATUS_SUCCESS;
}

void wfp_inactivate_driver(WfpGlobals* globals) {
    acquire_wfp_lock(globals);
    globals->active = false;
    // The records stay in their lists and are only marked, so pointers to them remain valid.
    for (FlowList* list : {globals->tcp_flows, globals->udp_flows})
        for (Holder* holder = list->first; holder != nullptr; holder = holder->next)
            static_cast<FlowRecord*>(holder->object)->state = WFP_STATE_STALE;
    if (globals->inactivity.active)
        cancel_timer(&globals->inactivity);
    KEvent* event = globals->controller_event;
    globals->controller_event = nullptr;
    globals->controlling_process = 0;
    drop_exceptions(globals);
    release_wfp_lock(globals);
    if (event != nullptr)
        ObDereferenceObject(event);
}

uint32_t wfp_query_status(WfpGlobals* globals) {
    acquire_wfp_lock(globals);
    const bool active = globals->active;
    release_wfp_lock(globals);
    return active ? QUERY_STATUS_CONTROLLED : QUERY_STATUS_NOT_CONTROLLED;
}

bool is_exception(WfpGlobals* globals, uint32_t local, uint32_t remote) {
    if (globals->exceptions == nullptr)
        return false;
    // Reads the block in place, which is why the lock is required: activation and inactivation
    // free it under that lock.
    return ExceptionRange::coverBoth({globals->exceptions->ranges, globals->exceptions->count}, local,
                                     remote);
}

} // namespace zoclient::wfp
