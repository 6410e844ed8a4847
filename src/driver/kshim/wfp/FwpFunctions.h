/*
 * Lets driver code register callouts, manage filters, pend classifications and inject packets
 * through free functions. A callout has two halves that share a key: the run-time half is
 * registered for a device, the management half is added in a session. The handle from opening the
 * engine goes to the transaction, add and delete calls, and the handle from creating an injection
 * handle goes to the query and inject calls.
 */
#pragma once

// The filtering engine's kernel interface under its own names, each a call on the current engine.

#include "driver/kshim/base/KernelTypes.h"
#include "driver/kshim/wfp/FwpTypes.h"

namespace kshim {

class NetBufferList;

NTSTATUS FwpsCalloutRegister(const void* deviceObject, const FWPS_CALLOUT* callout, uint32_t* calloutId);
NTSTATUS FwpsCalloutUnregisterByKey(const GUID* calloutKey);

NTSTATUS FwpmEngineOpen(uint32_t authnService, HANDLE* engineHandle);
NTSTATUS FwpmEngineClose(HANDLE engineHandle);
NTSTATUS FwpmTransactionBegin(HANDLE engineHandle);
NTSTATUS FwpmTransactionCommit(HANDLE engineHandle);
NTSTATUS FwpmTransactionAbort(HANDLE engineHandle);
NTSTATUS FwpmCalloutAdd(HANDLE engineHandle, const FWPM_CALLOUT* callout);
NTSTATUS FwpmFilterAdd(HANDLE engineHandle, const FWPM_FILTER* filter, uint64_t* filterId);
NTSTATUS FwpmCalloutDeleteByKey(HANDLE engineHandle, const GUID* key);
NTSTATUS FwpmFilterDeleteByKey(HANDLE engineHandle, const GUID* key);

// Completing takes the context written to *completionContext, not the completion handle that was
// passed in.
NTSTATUS FwpsPendOperation(HANDLE completionHandle, HANDLE* completionContext);
void FwpsCompleteOperation(HANDLE completionContext, NetBufferList* packets);

NTSTATUS FwpsInjectionHandleCreate(uint16_t addressFamily, uint32_t flags, HANDLE* injectionHandle);
NTSTATUS FwpsInjectionHandleDestroy(HANDLE injectionHandle);
FWPS_PACKET_INJECTION_STATE FwpsQueryPacketInjectionState(HANDLE injectionHandle, const NetBufferList* packet,
                                                          HANDLE* injectionContext);
// When this returns a failure the completion is not called, so cleanup that the completion would
// have done falls to the caller.
NTSTATUS FwpsInjectNetworkSendAsync(HANDLE injectionHandle, HANDLE injectionContext, uint32_t flags,
                                    uint32_t compartmentId, NetBufferList* packet,
                                    FWPS_INJECT_COMPLETE completion, void* completionContext);
NTSTATUS FwpsInjectNetworkReceiveAsync(HANDLE injectionHandle, HANDLE injectionContext, uint32_t flags,
                                       uint32_t compartmentId, uint32_t interfaceIndex,
                                       uint32_t subInterfaceIndex, NetBufferList* packet,
                                       FWPS_INJECT_COMPLETE completion, void* completionContext);

// The system time in milliseconds, on the current clock of the shim's timers.
uint64_t systemTimeMilliseconds();

} // namespace kshim
