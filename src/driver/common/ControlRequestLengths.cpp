/*
 * Checks a control request's lengths according to its code. Inputs that carry a count go through
 * their record's own parser, and the parsed result is dropped, so whoever handles the request has
 * to parse it again. Fixed-size inputs and outputs are compared directly.
 */
#include "driver/common/ControlRequestLengths.h"

#include "driver/common/ActivateRequest.h"
#include "driver/common/AddressMapping.h"
#include "driver/common/ConnectionInfo.h"
#include "driver/common/DriverIoctlProtocol.h"
#include "driver/common/EndpointAddress.h"
#include "driver/common/PolicyInfo.h"

bool control_request_lengths_fit(uint32_t code, std::span<const uint8_t> input, uint32_t outputLength,
                                 bool caller32, const ControlAnswers& answers) {
    switch (code) {
    case IOCTL_CMD_ACTIVATE_DRIVER: {
        ActivateRequest request;
        return ActivateRequest::parse(input, caller32, request) == STATUS_SUCCESS;
    }
    case IOCTL_CMD_ADD_INCOMING_UDP_ADDRESS:
    case IOCTL_CMD_ADD_LOCAL_TO_ORG_ADDRESS:
    case IOCTL_CMD_REMOVE_LOCAL_TO_ORG_ADDRESS:
        return input.size() == AddressMapping::SIZE;
    case IOCTL_CMD_REMOVE_INCOMING_UDP_ADDRESS:
        // An 8-byte end-point is enough in both builds; the 24-byte mapping passes only where the
        // answers allow it.
        return input.size() == EndpointAddress::SIZE ||
               (answers.removeTakesWholeMapping && input.size() == AddressMapping::SIZE);
    case IOCTL_CMD_SET_POLICY: {
        PolicyInfo record;
        return PolicyInfo::parse(input, record) == STATUS_SUCCESS;
    }
    case IOCTL_CMD_GET_POLICY_INFO:
        // The output must be exactly one 84-byte record, so a larger buffer fails too; the input
        // length is not looked at.
        return outputLength == PolicyInfo::SIZE;
    case IOCTL_CMD_QUERY_STATUS:
        return input.size() == QUERY_STATUS_LENGTH && outputLength >= QUERY_STATUS_LENGTH;
    case IOCTL_CMD_ENUM_CONNECTIONS: {
        ConnectionInfo record;
        // The input may carry many rules, yet the output needs room for just the 92-byte record.
        return ConnectionInfo::parse(input, record) == STATUS_SUCCESS && outputLength >= ConnectionInfo::SIZE;
    }
    default: // IOCTL_CMD_INACTIVATE_DRIVER takes nothing and gives nothing
        return true;
    }
}
