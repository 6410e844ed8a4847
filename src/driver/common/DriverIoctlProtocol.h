#pragma once

// The control device of the redirector driver and the codes of its control requests. Every code
// uses buffered transfer, so a request's input and output share one buffer.

#include <cstdint>

constexpr uint32_t FILE_DEVICE_ZOCLIENT = 0x9918;

// The system's formula for a device-control code.
constexpr uint32_t ctl_code(uint32_t deviceType, uint32_t function, uint32_t method, uint32_t access) {
    return deviceType << 16 | access << 14 | function << 2 | method;
}

// Buffered transfer (method 0); read access (1) is enough to send any of them.
constexpr uint32_t zoclient_code(uint32_t function) {
    return ctl_code(FILE_DEVICE_ZOCLIENT, function, 0, 1);
}

constexpr uint32_t IOCTL_CMD_ACTIVATE_DRIVER = zoclient_code(0x801);
constexpr uint32_t IOCTL_CMD_INACTIVATE_DRIVER = zoclient_code(0x802);
constexpr uint32_t IOCTL_CMD_ADD_INCOMING_UDP_ADDRESS = zoclient_code(0x803);
constexpr uint32_t IOCTL_CMD_REMOVE_INCOMING_UDP_ADDRESS = zoclient_code(0x804);
constexpr uint32_t IOCTL_CMD_SET_POLICY = zoclient_code(0x805);
constexpr uint32_t IOCTL_CMD_ADD_LOCAL_TO_ORG_ADDRESS = zoclient_code(0x806);
constexpr uint32_t IOCTL_CMD_GET_POLICY_INFO = zoclient_code(0x807);
constexpr uint32_t IOCTL_CMD_REMOVE_LOCAL_TO_ORG_ADDRESS = zoclient_code(0x808);
constexpr uint32_t IOCTL_CMD_QUERY_STATUS = zoclient_code(0x809);
constexpr uint32_t IOCTL_CMD_ENUM_CONNECTIONS = zoclient_code(0x810);

// Every code of the protocol, in the order of their functions.
constexpr uint32_t ZOCLIENT_CONTROL_CODES[] = {IOCTL_CMD_ACTIVATE_DRIVER,
                                               IOCTL_CMD_INACTIVATE_DRIVER,
                                               IOCTL_CMD_ADD_INCOMING_UDP_ADDRESS,
                                               IOCTL_CMD_REMOVE_INCOMING_UDP_ADDRESS,
                                               IOCTL_CMD_SET_POLICY,
                                               IOCTL_CMD_ADD_LOCAL_TO_ORG_ADDRESS,
                                               IOCTL_CMD_GET_POLICY_INFO,
                                               IOCTL_CMD_REMOVE_LOCAL_TO_ORG_ADDRESS,
                                               IOCTL_CMD_QUERY_STATUS,
                                               IOCTL_CMD_ENUM_CONNECTIONS};

// The u32 that IOCTL_CMD_QUERY_STATUS takes (its value is ignored) and gives.
constexpr uint32_t QUERY_STATUS_LENGTH = 4;
constexpr uint32_t QUERY_STATUS_CONTROLLED = 0;
constexpr uint32_t QUERY_STATUS_NOT_CONTROLLED = 1;

constexpr const char* ZOCLIENT_DEVICE_NAME = "\\Device\\zoclient";
constexpr const char* ZOCLIENT_LINK_NAME = "\\??\\zoclient";
// The path the controller opens.
constexpr const char* ZOCLIENT_DEVICE_PATH = "\\\\.\\zoclient";
