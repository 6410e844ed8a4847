// test-label: unit
// The mask derived from an address alone, and the address's text form.
#include "quillon/address/HelperAddress.h"

#include "platform/net/Socket.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks the address arithmetic alone, with no service: the mask that helper_address_mask derives,
// the text form, and the conflict test that rests on the same mask.
uint32_t ipv4(const char* text) {
    uint32_t address = 0;
    EXPECT_TRUE(platform::parseIpv4(text, address)) << text;
    return address;
}

struct MaskCase {
    const char* address;
    const char* mask;
};

class DerivedMask : public ::testing::TestWithParam<MaskCase> {};

TEST_P(DerivedMask, StandsForTheClientNetwork) {
    EXPECT_EQ(platform::ipv4Text(helper_address_mask(ipv4(GetParam().address))), GetParam().mask);
}

INSTANTIATE_TEST_SUITE_P(
    Examples, DerivedMask,
    ::testing::Values(MaskCase{"10.0.0.5", "255.255.255.248"}, MaskCase{"10.0.0.2", "255.255.255.252"},
                      MaskCase{"192.168.1.0", "255.255.254.0"}, MaskCase{"192.168.1.77", "255.255.255.248"},
                      MaskCase{"172.16.5.33", "255.255.255.192"}, MaskCase{"10.0.0.1", "252.0.0.0"},
                      MaskCase{"10.9.9.5", "255.255.255.248"}, MaskCase{"0.0.0.1", "0.0.0.0"},
                      MaskCase{"128.0.0.0", "0.0.0.0"}, MaskCase{"255.255.255.255", "0.0.0.0"},
                      MaskCase{"0.0.0.0", "0.0.0.0"}));

TEST(HelperAddressText, FirstOctetFirstWithoutLeadingZeros) {
    char text[HELPER_ADDRESS_TEXT_SIZE];
    ASSERT_TRUE(helper_address_text(ipv4("10.1.2.3"), text));
    EXPECT_STREQ(text, "10.1.2.3");
    ASSERT_TRUE(helper_address_text(ipv4("255.255.255.255"), text));
    EXPECT_STREQ(text, "255.255.255.255");
}

TEST(HelperAddressConflict, ServerInTheAddressesDerivedNetwork) {
    EXPECT_EQ(helper_address_conflict(ipv4("10.0.0.5"), ipv4("10.0.0.3")), 1);
    EXPECT_EQ(helper_address_conflict(ipv4("10.0.0.5"), ipv4("10.0.0.9")), 0);
    // A mask of 0 puts every server in the same network.
    EXPECT_EQ(helper_address_conflict(ipv4("128.0.0.0"), ipv4("203.0.113.1")), 1);
}

} // namespace
