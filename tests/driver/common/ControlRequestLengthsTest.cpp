// test-label: unit
// Which input and output lengths each control request takes; a count of rules or ranges must fit
// the bytes that carry it, summed in 64 bits.
#include "driver/common/ControlRequestLengths.h"
#include "driver/common/DriverIoctlProtocol.h"
#include "driver/common/LittleEndian.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// One request as the length check sees it. The defaulted members at the end let most rows stop
// after the expected result; a row that needs a later one must spell out those before it.
struct RequestLengthCase {
    // Becomes part of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char* name;
    uint32_t code;
    size_t inputLength;
    // Only a number, as the check is given no output buffer.
    uint32_t outputLength;
    // False covers input that is too long as well as too short: for requests of a fixed size, one
    // extra byte is refused too.
    bool fits;
    uint32_t count = 0; // the count the input carries, where it has one
    // Matters for activation, where a 64-bit caller's handle takes 8 bytes instead of 4 and moves
    // the count and the ranges up by 4. Two ranges then need 12 + 2 * 8 = 28 bytes instead of 24.
    bool caller32 = true;
    // The set of answers the check consults. The same 24-byte removal of an incoming UDP address
    // is refused with the default set and accepted with the WFP one.
    const ControlAnswers* answers = &TDI_CONTROL_ANSWERS;
};

class ControlRequestLengths : public ::testing::TestWithParam<RequestLengthCase> {};

// Builds a zeroed input of the given length, places the count where the request keeps it, and
// compares the verdict. No other field is filled in, so the result rests on the code, the lengths,
// the count, the caller's word size and the answers.
TEST_P(ControlRequestLengths, Fit) {
    const RequestLengthCase& c = GetParam();
    std::vector<uint8_t> input(c.inputLength, 0);
    // The last two offsets are those of activation, behind a 4-byte or 8-byte handle. Requests
    // without a count also end up there, but their rows leave the count at 0, so the write below
    // changes nothing in a zeroed input.
    const size_t countOffset = c.code == IOCTL_CMD_SET_POLICY         ? 60
                               : c.code == IOCTL_CMD_ENUM_CONNECTIONS ? 68
                               : c.caller32                           ? 4
                                                                      : 8;
    // An input too short to hold the count stays as it is, since writing would run past its end.
    // SetPolicyEmpty has no bytes at all, while SetPolicyShort, at 83 bytes, still gets its count
    // at 60.
    if (input.size() >= countOffset + 4)
        little_endian::put32(input.data() + countOffset, c.count);
    EXPECT_EQ(control_request_lengths_fit(c.code, input, c.outputLength, c.caller32, *c.answers), c.fits);
}

// The two requests with rules treat extra bytes differently. A policy has its rules at 64 and must
// match exactly: 84 bytes for no rule or one, then 64 + 20 * n, so 104 for two and 124 for three.
// A connection has them at 72 and needs at least 92 bytes for up to one rule, but exactly 72 + 20
// * n from two on, so two rules fit 112 bytes and are refused in 111 or 132. The unknown code
// passes with an odd length because the check has no rule for it.
INSTANTIATE_TEST_SUITE_P(
    Cases, ControlRequestLengths,
    ::testing::Values(
        RequestLengthCase{"Activate", IOCTL_CMD_ACTIVATE_DRIVER, 24, 0, true, 2},
        RequestLengthCase{"ActivateShort", IOCTL_CMD_ACTIVATE_DRIVER, 16, 0, false, 1},
        RequestLengthCase{"ActivateCountPastInput", IOCTL_CMD_ACTIVATE_DRIVER, 24, 0, false, 3},
        RequestLengthCase{"Activate64", IOCTL_CMD_ACTIVATE_DRIVER, 28, 0, true, 2, false},
        RequestLengthCase{"Activate64CountPastInput", IOCTL_CMD_ACTIVATE_DRIVER, 24, 0, false, 2, false},
        RequestLengthCase{"Inactivate", IOCTL_CMD_INACTIVATE_DRIVER, 0, 0, true},
        RequestLengthCase{"AddIncomingUdp", IOCTL_CMD_ADD_INCOMING_UDP_ADDRESS, 24, 0, true},
        RequestLengthCase{"AddIncomingUdpLong", IOCTL_CMD_ADD_INCOMING_UDP_ADDRESS, 25, 0, false},
        RequestLengthCase{"RemoveIncomingUdp", IOCTL_CMD_REMOVE_INCOMING_UDP_ADDRESS, 8, 0, true},
        RequestLengthCase{"RemoveIncomingUdpWholeMapping", IOCTL_CMD_REMOVE_INCOMING_UDP_ADDRESS, 24, 0,
                          false},
        // The filtering-engine build takes either form, and nothing else.
        RequestLengthCase{"WfpRemoveIncomingUdpWholeMapping", IOCTL_CMD_REMOVE_INCOMING_UDP_ADDRESS, 24, 0,
                          true, 0, true, &WFP_CONTROL_ANSWERS},
        RequestLengthCase{"WfpRemoveIncomingUdpEndpoint", IOCTL_CMD_REMOVE_INCOMING_UDP_ADDRESS, 8, 0, true,
                          0, true, &WFP_CONTROL_ANSWERS},
        RequestLengthCase{"WfpRemoveIncomingUdp16Bytes", IOCTL_CMD_REMOVE_INCOMING_UDP_ADDRESS, 16, 0, false,
                          0, true, &WFP_CONTROL_ANSWERS},
        RequestLengthCase{"WfpRemoveLocalToOrgEndpoint", IOCTL_CMD_REMOVE_LOCAL_TO_ORG_ADDRESS, 8, 0, false,
                          0, true, &WFP_CONTROL_ANSWERS},
        RequestLengthCase{"AddLocalToOrg", IOCTL_CMD_ADD_LOCAL_TO_ORG_ADDRESS, 24, 0, true},
        RequestLengthCase{"AddLocalToOrgShort", IOCTL_CMD_ADD_LOCAL_TO_ORG_ADDRESS, 23, 0, false},
        RequestLengthCase{"RemoveLocalToOrg", IOCTL_CMD_REMOVE_LOCAL_TO_ORG_ADDRESS, 24, 0, true},
        RequestLengthCase{"RemoveLocalToOrgEndpoint", IOCTL_CMD_REMOVE_LOCAL_TO_ORG_ADDRESS, 8, 0, false},
        RequestLengthCase{"SetPolicyNoRule", IOCTL_CMD_SET_POLICY, 84, 0, true, 0},
        RequestLengthCase{"SetPolicyOneRule", IOCTL_CMD_SET_POLICY, 84, 0, true, 1},
        RequestLengthCase{"SetPolicyTwoRules", IOCTL_CMD_SET_POLICY, 104, 0, true, 2},
        RequestLengthCase{"SetPolicyThreeRules", IOCTL_CMD_SET_POLICY, 124, 0, true, 3},
        RequestLengthCase{"SetPolicyShort", IOCTL_CMD_SET_POLICY, 83, 0, false, 0},
        RequestLengthCase{"SetPolicyEmpty", IOCTL_CMD_SET_POLICY, 0, 0, false, 0},
        RequestLengthCase{"SetPolicyNoRuleTooLong", IOCTL_CMD_SET_POLICY, 104, 0, false, 0},
        RequestLengthCase{"SetPolicyOneRuleTooLong", IOCTL_CMD_SET_POLICY, 104, 0, false, 1},
        RequestLengthCase{"SetPolicyTwoRulesShort", IOCTL_CMD_SET_POLICY, 103, 0, false, 2},
        RequestLengthCase{"SetPolicyTwoRulesLong", IOCTL_CMD_SET_POLICY, 124, 0, false, 2},
        RequestLengthCase{"SetPolicyThreeRulesIn104", IOCTL_CMD_SET_POLICY, 104, 0, false, 3},
        // 64 + 20 * 0x40000002 wraps to 104 in 32 bits.
        RequestLengthCase{"SetPolicyCountThatWraps32Bits", IOCTL_CMD_SET_POLICY, 104, 0, false, 0x40000002},
        RequestLengthCase{"SetPolicyLargestCount", IOCTL_CMD_SET_POLICY, 104, 0, false, 0xFFFFFFFF},
        RequestLengthCase{"GetPolicyInfo", IOCTL_CMD_GET_POLICY_INFO, 0, 84, true},
        RequestLengthCase{"GetPolicyInfoLongOutput", IOCTL_CMD_GET_POLICY_INFO, 0, 85, false},
        RequestLengthCase{"GetPolicyInfoShortOutput", IOCTL_CMD_GET_POLICY_INFO, 0, 83, false},
        RequestLengthCase{"QueryStatus", IOCTL_CMD_QUERY_STATUS, 4, 4, true},
        RequestLengthCase{"QueryStatusLongInput", IOCTL_CMD_QUERY_STATUS, 8, 4, false},
        // The answer is 4 bytes; an output with less room would be written past.
        RequestLengthCase{"QueryStatusNoOutput", IOCTL_CMD_QUERY_STATUS, 4, 0, false},
        RequestLengthCase{"EnumConnections", IOCTL_CMD_ENUM_CONNECTIONS, 92, 92, true},
        RequestLengthCase{"EnumConnectionsOneRule", IOCTL_CMD_ENUM_CONNECTIONS, 92, 92, true, 1},
        RequestLengthCase{"EnumConnectionsTwoRules", IOCTL_CMD_ENUM_CONNECTIONS, 112, 92, true, 2},
        // With at most one rule only the minimum counts; more bytes are not read.
        RequestLengthCase{"EnumConnectionsOneRuleLonger", IOCTL_CMD_ENUM_CONNECTIONS, 112, 92, true, 1},
        RequestLengthCase{"EnumConnectionsTwoRulesShort", IOCTL_CMD_ENUM_CONNECTIONS, 111, 92, false, 2},
        RequestLengthCase{"EnumConnectionsTwoRulesLong", IOCTL_CMD_ENUM_CONNECTIONS, 132, 92, false, 2},
        // 72 + 20 * 0x40000002 wraps to 112 in 32 bits.
        RequestLengthCase{"EnumConnectionsCountThatWraps32Bits", IOCTL_CMD_ENUM_CONNECTIONS, 112, 92, false,
                          0x40000002},
        RequestLengthCase{"EnumConnectionsLargestCount", IOCTL_CMD_ENUM_CONNECTIONS, 92, 92, false,
                          0xFFFFFFFF},
        RequestLengthCase{"EnumConnectionsShortOutput", IOCTL_CMD_ENUM_CONNECTIONS, 92, 91, false},
        RequestLengthCase{"EnumConnectionsShortInput", IOCTL_CMD_ENUM_CONNECTIONS, 91, 92, false},
        RequestLengthCase{"UnknownCodeIsTheDriversToAnswer", 0x99186028, 3, 0, true}),
    [](const ::testing::TestParamInfo<RequestLengthCase>& info) { return info.param.name; });

} // namespace
