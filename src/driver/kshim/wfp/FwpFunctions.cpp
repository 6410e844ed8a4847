/*
 * Turns the driver-facing filtering functions into calls on the engine that is current at that
 * moment, handing any status back unchanged. No state is kept here: sessions, pended
 * classifications and injection handles are the engine's. Callouts, filters and keys arrive as
 * pointers but go on by reference, so they must not be null. Send and receive injections meet in
 * one request type, told apart by its first field. The time function at the end stands apart,
 * since it reads the shim's clock and not the engine.
 */
#include "driver/kshim/wfp/FwpFunctions.h"

#include "driver/kshim/sync/KClock.h"
#include "driver/kshim/wfp/FilterEngine.h"

namespace kshim {

namespace {

// Looked up afresh for each call, so an engine installed between two calls serves the second. One
// must be current by then, because the pointer is dereferenced at once.
FilterEngine& engine() {
    return *FilterEngine::current();
}

} // namespace

NTSTATUS FwpsCalloutRegister(const void* deviceObject, const FWPS_CALLOUT* callout, uint32_t* calloutId) {
    return engine().registerCallout(deviceObject, *callout, calloutId);
}

NTSTATUS FwpsCalloutUnregisterByKey(const GUID* calloutKey) {
    return engine().unregisterCallout(*calloutKey);
}

NTSTATUS FwpmEngineOpen(uint32_t authnService, HANDLE* engineHandle) {
    return engine().openSession(authnService, engineHandle);
}

NTSTATUS FwpmEngineClose(HANDLE engineHandle) {
    return engine().closeSession(engineHandle);
}

NTSTATUS FwpmTransactionBegin(HANDLE engineHandle) {
    return engine().beginTransaction(engineHandle);
}

NTSTATUS FwpmTransactionCommit(HANDLE engineHandle) {
    return engine().commitTransaction(engineHandle);
}

NTSTATUS FwpmTransactionAbort(HANDLE engineHandle) {
    return engine().abortTransaction(engineHandle);
}

NTSTATUS FwpmCalloutAdd(HANDLE engineHandle, const FWPM_CALLOUT* callout) {
    return engine().addCallout(engineHandle, *callout);
}

NTSTATUS FwpmFilterAdd(HANDLE engineHandle, const FWPM_FILTER* filter, uint64_t* filterId) {
    return engine().addFilter(engineHandle, *filter, filterId);
}

NTSTATUS FwpmCalloutDeleteByKey(HANDLE engineHandle, const GUID* key) {
    return engine().deleteCalloutByKey(engineHandle, *key);
}

NTSTATUS FwpmFilterDeleteByKey(HANDLE engineHandle, const GUID* key) {
    return engine().deleteFilterByKey(engineHandle, *key);
}

NTSTATUS FwpsPendOperation(HANDLE completionHandle, HANDLE* completionContext) {
    return engine().pendOperation(completionHandle, completionContext);
}

// The packet argument plays no part: the completion context alone tells the engine which pended
// classification is meant.
void FwpsCompleteOperation(HANDLE completionContext, NetBufferList*) {
    engine().completeOperation(completionContext);
}

NTSTATUS FwpsInjectionHandleCreate(uint16_t addressFamily, uint32_t flags, HANDLE* injectionHandle) {
    return engine().createInjectionHandle(addressFamily, flags, injectionHandle);
}

NTSTATUS FwpsInjectionHandleDestroy(HANDLE injectionHandle) {
    return engine().destroyInjectionHandle(injectionHandle);
}

// The last parameter is never written, so a caller must not read an injection context back through
// it.
FWPS_PACKET_INJECTION_STATE FwpsQueryPacketInjectionState(HANDLE injectionHandle, const NetBufferList* packet,
                                                          HANDLE*) {
    return engine().injectionState(injectionHandle, packet);
}

NTSTATUS FwpsInjectNetworkSendAsync(HANDLE injectionHandle, HANDLE, uint32_t, uint32_t compartmentId,
                                    NetBufferList* packet, FWPS_INJECT_COMPLETE completion,
                                    void* completionContext) {
    // The values follow the field order of InjectionRequest, so a field inserted there shifts
    // them. A send names no interface, hence the two zeros.
    return engine().injectPacket(
        {false, injectionHandle, compartmentId, 0, 0, packet, completion, completionContext});
}

NTSTATUS FwpsInjectNetworkReceiveAsync(HANDLE injectionHandle, HANDLE, uint32_t, uint32_t compartmentId,
                                       uint32_t interfaceIndex, uint32_t subInterfaceIndex,
                                       NetBufferList* packet, FWPS_INJECT_COMPLETE completion,
                                       void* completionContext) {
    return engine().injectPacket({true, injectionHandle, compartmentId, interfaceIndex, subInterfaceIndex,
                                  packet, completion, completionContext});
}

uint64_t systemTimeMilliseconds() {
    // The clock counts units of 100 nanoseconds, 10,000 to the millisecond. The division drops the
    // remainder: a reading of 25,000 gives 2.
    return static_cast<uint64_t>(KClock::current().now()) / 10000;
}

} // namespace kshim
