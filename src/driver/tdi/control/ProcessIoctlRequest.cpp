/*
 * Dispatches the controller's requests, which arrive with one buffer for both input and output.
 * Each request first rearms the inactivity timer, then has its lengths checked, and is then passed
 * to its handler. Activation and the status queries are handled here; mappings, policies and
 * connection walks go to their own functions. The handlers take the global lock themselves, so the
 * dispatcher must not hold it when it calls them. A nonzero g_got_control marks the driver as
 * controlled and is the controller's process id.
 */
#include "driver/tdi/control/ProcessIoctlRequest.h"

#include "driver/common/ActivateRequest.h"
#include "driver/common/ConnectionInfo.h"
#include "driver/common/ControlRequestLengths.h"
#include "driver/common/DriverIoctlProtocol.h"
#include "driver/common/LittleEndian.h"
#include "driver/common/PolicyInfo.h"
#include "driver/kshim/base/CurrentProcess.h"
#include "driver/kshim/base/NtStatus.h"
#include "driver/kshim/object/ObjectFunctions.h"
#include "driver/kshim/sync/KEvent.h"
#include "driver/tdi/control/AddressMappings.h"
#include "driver/tdi/control/EnumConnections.h"
#include "driver/tdi/control/ExceptionRanges.h"
#include "driver/tdi/control/InactivateDriver.h"
#include "driver/tdi/control/InactivityTimer.h"
#include "driver/tdi/control/SetPolicy.h"
#include "driver/tdi/core/DriverGlobals.h"
#include "driver/tdi/core/GlobalLock.h"
#include "driver/tdi/pending/Cleaner.h"
#include "driver/tdi/pending/PolicyInfoHandout.h"

#include <span>

namespace zoclient {

using namespace kshim;

namespace {

// Under the lock.
void drop_controller(DriverGlobals* globals) {
    if (globals->controller_event != nullptr)
        ObDereferenceObject(globals->controller_event);
    globals->controller_event = nullptr;
    globals->g_got_control = 0;
}

// Returns the number of bytes for the caller. Under control, no request waiting to be handed out
// gives 0 bytes, and the control request still succeeds. Without a controller a full record is
// returned with notControlled set, so the two cases can be told apart.
uint32_t get_policy_info(DriverGlobals* globals, uint8_t* out) {
    acquire_global_lock(globals);
    uint32_t returned = PolicyInfo::SIZE;
    if (globals->g_got_control != 0) {
        if (get_policy_info_not_sent_to_tunnel(globals, out) == nullptr)
            returned = 0;
    } else {
        PolicyInfo notControlled;
        notControlled.notControlled = 1;
        notControlled.write(out);
    }
    release_global_lock(globals);
    return returned;
}

NTSTATUS activate(DriverGlobals* globals, std::span<const uint8_t> input, bool caller32) {
    ActivateRequest request;
    const NTSTATUS parsed = ActivateRequest::parse(input, caller32, request);
    if (!NT_SUCCESS(parsed))
        return parsed;
    acquire_global_lock(globals);
    // The previous controller goes before the new event is looked up, so an activation that fails
    // from here on leaves the driver without one.
    drop_controller(globals);
    release_global_lock(globals);
    KEvent* event = nullptr;
    // Done without the lock, because resolving a handle needs passive level and a held spin lock
    // raises the IRQL. UserMode has the handle checked with the caller's own rights, so this must
    // run in the process that sent the request.
    const NTSTATUS referenced = ObReferenceObjectByHandle(request.eventHandle, EVENT_MODIFY_STATE,
                                                          ExEventObjectType, UserMode, &event, nullptr);
    if (!NT_SUCCESS(referenced))
        return referenced;
    acquire_global_lock(globals);
    // Another activation may have come between the two holds of the lock; its reference goes.
    drop_controller(globals);
    // The ranges are in place before the controller is published below. When the copy fails, no
    // ranges are left and the event reference just taken is given back.
    const NTSTATUS copied = replace_exceptions(globals, input.data(), caller32, request.rangeCount);
    if (!NT_SUCCESS(copied)) {
        release_global_lock(globals);
        ObDereferenceObject(event);
        return copied;
    }
    // The globals now own the event reference; drop_controller or inactivate_driver releases it.
    globals->controller_event = event;
    globals->g_got_control = PsGetCurrentProcessId();
    start_cleaner(globals);
    // Leaves a timer that is already running alone, which is enough because process_ioctl_request
    // rearmed it at the start of this same request.
    start_inactivity_timer(globals);
    release_global_lock(globals);
    return STATUS_SUCCESS;
}

uint32_t query_status(DriverGlobals* globals, uint8_t* out) {
    acquire_global_lock(globals);
    const bool controlled = globals->g_got_control != 0;
    release_global_lock(globals);
    little_endian::put32(out, controlled ? QUERY_STATUS_CONTROLLED : QUERY_STATUS_NOT_CONTROLLED);
    return QUERY_STATUS_LENGTH;
}

} // namespace

NTSTATUS process_ioctl_request(DriverGlobals* globals, uint32_t code, uint8_t* buffer, uint32_t* length,
                               uint32_t outputLength, bool caller32) {
    // The input length is saved before the shared variable is zeroed, so a request that fails or
    // has no output reports 0 bytes.
    const uint32_t inputLength = *length;
    *length = 0;
    acquire_global_lock(globals);
    // Comes before the checks, so even a request that is then refused counts as a sign of life.
    rearm_inactivity_timer(globals);
    release_global_lock(globals);
    // A missing buffer is accepted only when both lengths are zero.
    if (buffer == nullptr && (inputLength != 0 || outputLength != 0))
        return STATUS_INFO_LENGTH_MISMATCH;
    const std::span<const uint8_t> input(buffer, inputLength);
    // The mapping handlers below read the buffer without being given a length, so they depend on
    // this check having matched the lengths to the code.
    if (!control_request_lengths_fit(code, input, outputLength, caller32, TDI_CONTROL_ANSWERS))
        return STATUS_INFO_LENGTH_MISMATCH;
    switch (code) {
    case IOCTL_CMD_GET_POLICY_INFO:
        *length = get_policy_info(globals, buffer);
        return STATUS_SUCCESS;
    case IOCTL_CMD_ACTIVATE_DRIVER:
        return activate(globals, input, caller32);
    case IOCTL_CMD_INACTIVATE_DRIVER:
        inactivate_driver(globals);
        return STATUS_SUCCESS;
    case IOCTL_CMD_ADD_INCOMING_UDP_ADDRESS:
        return add_incoming_udp_mapping(globals, AddressMapping::read(buffer));
    case IOCTL_CMD_REMOVE_INCOMING_UDP_ADDRESS:
        remove_incoming_udp_mapping(globals, EndpointAddress::read(buffer));
        return STATUS_SUCCESS;
    case IOCTL_CMD_ADD_LOCAL_TO_ORG_ADDRESS:
        return add_local_to_org_mapping(globals, AddressMapping::read(buffer));
    case IOCTL_CMD_REMOVE_LOCAL_TO_ORG_ADDRESS:
        remove_local_to_org_mapping(globals, AddressMapping::read(buffer));
        return STATUS_SUCCESS;
    case IOCTL_CMD_SET_POLICY:
        return set_policy(globals, input);
    case IOCTL_CMD_QUERY_STATUS:
        *length = query_status(globals, buffer);
        return STATUS_SUCCESS;
    case IOCTL_CMD_ENUM_CONNECTIONS: {
        const NTSTATUS status = enum_connections(globals, input, buffer);
        // The answer's size is reported only on success; after an error the caller gets 0 bytes.
        if (NT_SUCCESS(status))
            *length = ConnectionInfo::SIZE;
        return status;
    }
    default:
        return TDI_CONTROL_ANSWERS.unknownCode;
    }
}

} // namespace zoclient
