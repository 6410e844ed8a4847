// test-label: unit
// The control codes: each is the device type, function, buffered transfer and read access put
// together as the system's code formula does, and each has the value the controller sends.
#include "driver/common/DriverIoctlProtocol.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

struct CodeCase {
    uint32_t code;
    uint32_t function;
    uint32_t value;
};

constexpr CodeCase kControlCodes[] = {
    {IOCTL_CMD_ACTIVATE_DRIVER, 0x801, 0x99186004},
    {IOCTL_CMD_INACTIVATE_DRIVER, 0x802, 0x99186008},
    {IOCTL_CMD_ADD_INCOMING_UDP_ADDRESS, 0x803, 0x9918600C},
    {IOCTL_CMD_REMOVE_INCOMING_UDP_ADDRESS, 0x804, 0x99186010},
    {IOCTL_CMD_SET_POLICY, 0x805, 0x99186014},
    {IOCTL_CMD_ADD_LOCAL_TO_ORG_ADDRESS, 0x806, 0x99186018},
    {IOCTL_CMD_GET_POLICY_INFO, 0x807, 0x9918601C},
    {IOCTL_CMD_REMOVE_LOCAL_TO_ORG_ADDRESS, 0x808, 0x99186020},
    {IOCTL_CMD_QUERY_STATUS, 0x809, 0x99186024},
    {IOCTL_CMD_ENUM_CONNECTIONS, 0x810, 0x99186040},
};

TEST(DriverIoctlProtocol, EveryCodeIsTheFormulaOfItsFunction) {
    for (const CodeCase& c : kControlCodes) {
        SCOPED_TRACE(c.function);
        // The formula written out: device type, access, function and method in their bit fields.
        EXPECT_EQ(c.code, 0x9918u << 16 | 1u << 14 | c.function << 2 | 0u);
        EXPECT_EQ(c.code, ctl_code(FILE_DEVICE_ZOCLIENT, c.function, 0, 1));
        EXPECT_EQ(c.code, c.value);
        EXPECT_EQ(c.code & 3, 0u) << "buffered transfer";
    }
}

TEST(DriverIoctlProtocol, FormulaPutsEachPartInItsBits) {
    // Another device's code with method 3 and no access requirement: the fields do not overlap.
    EXPECT_EQ(ctl_code(0x22, 0x900, 3, 0), 0x00222403u);
    EXPECT_EQ(ctl_code(0xFFFF, 0xFFF, 3, 3), 0xFFFFFFFFu);
}

TEST(DriverIoctlProtocol, DeviceNames) {
    EXPECT_STREQ(ZOCLIENT_DEVICE_NAME, "\\Device\\zoclient");
    EXPECT_STREQ(ZOCLIENT_LINK_NAME, "\\??\\zoclient");
    EXPECT_STREQ(ZOCLIENT_DEVICE_PATH, "\\\\.\\zoclient");
}

} // namespace
