/*
 * Takes one control request from arrival to completion. The inactivity timer is re-armed, the
 * buffer and the lengths are checked, and only a request that passes reaches its handler; the
 * first failing step decides the status. Handlers take the WFP lock themselves, so it is released
 * before dispatch. Input and output share one system buffer, so a handler has to finish reading
 * its input before it writes its answer.
 */
#include "driver/wfp/control/DeviceControl.h"

#include "driver/common/AddressMapping.h"
#include "driver/common/ConnectionInfo.h"
#include "driver/common/ControlRequestLengths.h"
#include "driver/common/DriverIoctlProtocol.h"
#include "driver/common/EndpointAddress.h"
#include "driver/common/LittleEndian.h"
#include "driver/kshim/base/NtStatus.h"
#include "driver/kshim/io/IrpFunctions.h"
#include "driver/wfp/control/Activation.h"
#include "driver/wfp/control/AddressMappings.h"
#include "driver/wfp/control/EnumConnections.h"
#include "driver/wfp/control/PolicyRequests.h"
#include "driver/wfp/core/WfpConstants.h"
#include "driver/wfp/core/WfpGlobals.h"
#include "driver/wfp/timers/Timers.h"

#include <span>

namespace zoclient::wfp {

using namespace kshim;

namespace {

// buffer and input are the same memory. The handlers that read through the bare buffer rely on the
// length check already made by the caller. returned stays 0 except for the three codes that hand
// data back.
NTSTATUS dispatch_control(WfpGlobals* globals, uint32_t code, uint8_t* buffer, std::span<const uint8_t> input,
                          bool caller32, size_t* returned) {
    switch (code) {
    case IOCTL_CMD_ACTIVATE_DRIVER:
        return wfp_activate_driver(globals, input, caller32);
    case IOCTL_CMD_INACTIVATE_DRIVER:
        wfp_inactivate_driver(globals);
        return STATUS_SUCCESS;
    case IOCTL_CMD_ADD_INCOMING_UDP_ADDRESS:
        return wfp_add_address_mapping(globals, AddressMapping::read(buffer), WFP_PROTOCOL_UDP);
    case IOCTL_CMD_REMOVE_INCOMING_UDP_ADDRESS:
        wfp_remove_address_mapping(globals, input, WFP_PROTOCOL_UDP);
        return STATUS_SUCCESS;
    case IOCTL_CMD_SET_POLICY:
        return wfp_set_policy(globals, input);
    case IOCTL_CMD_ADD_LOCAL_TO_ORG_ADDRESS:
        return wfp_add_address_mapping(globals, AddressMapping::read(buffer), WFP_PROTOCOL_TCP);
    case IOCTL_CMD_GET_POLICY_INFO:
        *returned = wfp_get_policy_info(globals, buffer);
        return STATUS_SUCCESS;
    case IOCTL_CMD_REMOVE_LOCAL_TO_ORG_ADDRESS:
        wfp_remove_address_mapping(globals, input, WFP_PROTOCOL_TCP);
        return STATUS_SUCCESS;
    case IOCTL_CMD_QUERY_STATUS:
        little_endian::put32(buffer, wfp_query_status(globals));
        *returned = QUERY_STATUS_LENGTH;
        return STATUS_SUCCESS;
    case IOCTL_CMD_ENUM_CONNECTIONS: {
        const NTSTATUS status = wfp_enum_connections(globals, input, buffer);
        // A request that fails to parse has written no answer, so no byte count is reported.
        if (NT_SUCCESS(status))
            *returned = ConnectionInfo::SIZE;
        return status;
    }
    default:
        return WFP_CONTROL_ANSWERS.unknownCode;
    }
}

} // namespace

NTSTATUS wfp_evt_io_device_control(WfpGlobals* globals, Irp* request, size_t outputLength, size_t inputLength,
                                   uint32_t code) {
    // This happens before any check, so even a request that is refused below counts as a sign of
    // life.
    acquire_wfp_lock(globals);
    wfp_touch_inactivity_timer(globals);
    release_wfp_lock(globals);
    auto* buffer = static_cast<uint8_t*>(request->AssociatedIrp.SystemBuffer);
    size_t returned = 0;
    NTSTATUS status = STATUS_SUCCESS;
    // A missing buffer is acceptable only when both lengths are zero, as for a command that
    // carries no data.
    if (buffer == nullptr && (inputLength != 0 || outputLength != 0))
        status = STATUS_INVALID_PARAMETER;
    const std::span<const uint8_t> input(buffer, buffer == nullptr ? 0 : inputLength);
    // Whether the caller is a 32-bit process goes into both the length check and the parsing of
    // the activation request.
    const bool caller32 = IoIs32bitProcess(request);
    if (NT_SUCCESS(status) && !control_request_lengths_fit(code, input, static_cast<uint32_t>(outputLength),
                                                           caller32, WFP_CONTROL_ANSWERS))
        status = STATUS_INFO_LENGTH_MISMATCH;
    if (NT_SUCCESS(status))
        status = dispatch_control(globals, code, buffer, input, caller32, &returned);
    request->IoStatus.Status = status;
    // For buffered requests this is the number of bytes the I/O manager copies back to the caller,
    // so a failure must report 0.
    request->IoStatus.Information = NT_SUCCESS(status) ? returned : 0;
    IoCompleteRequest(request, 0);
    return status;
}

} // namespace zoclient::wfp
