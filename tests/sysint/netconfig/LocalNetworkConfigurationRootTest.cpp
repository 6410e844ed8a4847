// test-label: root
// The program's own address and suffix work, in a network namespace made for each test (lo, and d0
// with 10.9.0.1/24), with the records in the test's own registry.
#include "sysint/netconfig/LocalNetworkConfiguration.h"

#include "fixtures/network/TestHostNames.h"
#include "fixtures/network/TestNetwork.h"
#include "fixtures/process/SearchListValues.h"
#include "platform/net/Socket.h"
#include "platform/registry/Registry.h"
#include "quillon/protocol/DnsSuffixEdit.h"
#include "quillon/protocol/HelperProperty.h"
#include "quillon/suffix/HelperDnsSuffix.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

using testnames::ipv4;

// Checks address and search list changes by reading back what the system and the registry hold
// afterwards. Server names go through this fixed table, handed to the tested functions as their
// resolver, so no real DNS is asked. Assigning an address puts it on an interface and records it
// under HELPER_NETWORK_KEY, and the release functions must undo both. The search list is kept
// under HELPER_TCPIP_KEY, and the fixture deletes both keys after each test.
uint32_t resolveNetworkTestName(const std::string& host, std::vector<uint32_t>& addresses) {
    static const testnames::Table names = {
        {"two.test", {"192.0.2.1", "10.9.0.77"}},
        {"ap.test", {"10.9.0.77"}},
    };
    return testnames::resolve(names, host, addresses);
}

// With -o each address takes one line together with its interface name, so a single text search
// can check both.
std::string addresses() {
    return testnet::ipOutput({"-4", "-o", "addr", "show"});
}

std::string searchList() {
    return searchlist::list();
}

// Writes the value directly, so a test can start from a list that addSearchListSuffix did not
// make.
void setSearchList(const std::string& list) {
    searchlist::set(HELPER_TCPIP_KEY, HELPER_SEARCH_LIST_VALUE, list);
}

class LocalNetworkConfigurationRoot : public testnet::NamespaceTest {
protected:
    void SetUp() override {
        NamespaceTest::SetUp();
        // A skip in the base SetUp returns only from that function, so this one has to stop by
        // itself.
        if (IsSkipped())
            return;
        resolver = std::string(std::getenv("AMBREL_ROOT")) + "/resolv.conf";
        // The unnamed stream closes at the end of the statement, so the file is complete before
        // its path is handed over.
        std::ofstream(resolver) << "nameserver 10.9.0.53\nsearch home.test\n";
        helper_dns_suffix_set_resolver(resolver);
    }
    void TearDown() override {
        platform::regDeleteKey(platform::HKEY_LOCAL_MACHINE, HELPER_NETWORK_KEY);
        platform::regDeleteKey(platform::HKEY_LOCAL_MACHINE, HELPER_TCPIP_KEY);
        helper_dns_suffix_set_resolver("");
    }

    std::string resolver;
};

TEST_F(LocalNetworkConfigurationRoot, LocalAndBroadcastAddresses) {
    // The loopback address is expected here as the number 0x7F000001. ipv4() gives a different
    // number for the same address, so the two forms can't be swapped.
    EXPECT_TRUE(isLocalAddress(0x7F000001));
    EXPECT_FALSE(isLocalAddress(ipv4("127.0.0.1")));
    ASSERT_TRUE(testnet::ip({"addr", "add", "192.168.1.10/24", "dev", "d0"}));
    EXPECT_TRUE(isLocalBroadcastAddress(ipv4("192.168.1.255")));
    EXPECT_FALSE(isLocalBroadcastAddress(ipv4("192.168.2.255")));
}

TEST_F(LocalNetworkConfigurationRoot, AddressesInUse) {
    const std::pair<const char*, int> cases[] = {
        {"10.9.0.1", 0},   // on an interface: left to the addition
        {"10.9.0.50", -1}, // in d0's network
        {"127.3.0.2", -1}, // in the loopback network
        {"10.8.0.1", -1},  // its derived network (/12) holds d0's address
        {"10.20.0.50", 0}, // free
        {"0.0.0.0", -1},   // a derived mask of 0 overlaps everything
    };
    for (const auto& [address, expected] : cases)
        EXPECT_EQ(isAddressInUse(ipv4(address)), expected) << address;
}

TEST_F(LocalNetworkConfigurationRoot, ServerOnTheSameNetwork) {
    // A name that doesn't resolve gives the same -1 as a server on the same network, so the result
    // alone doesn't tell them apart.
    EXPECT_EQ(isServerOnSameNetwork("unknown.test", ipv4("10.20.0.50"), resolveNetworkTestName), -1);
    EXPECT_EQ(isServerOnSameNetwork("ap.test", ipv4("10.9.0.78"), resolveNetworkTestName), -1);
    EXPECT_EQ(isServerOnSameNetwork("ap.test", ipv4("10.20.0.50"), resolveNetworkTestName), 0);
}

TEST_F(LocalNetworkConfigurationRoot, TheFirstReachableServerGetsTheAddressRecordedOnce) {
    uint32_t error = 77;
    ASSERT_EQ(assignAddress("two.test", ipv4("10.20.0.50"), error, resolveNetworkTestName), 0);
    EXPECT_NE(addresses().find("d0    inet 10.20.0.50/30 "), std::string::npos) << addresses();
    platform::HKEY key = nullptr;
    ASSERT_EQ(
        platform::regOpenKey(platform::HKEY_LOCAL_MACHINE, HELPER_NETWORK_KEY, platform::KEY_READ, &key), 0);
    std::string name;
    EXPECT_EQ(platform::regEnumValue(key, 0, name), 0);
    EXPECT_EQ(name, "10.20.0.50");
    // Trying two server addresses must still leave one record, so index 1 is already past the end.
    EXPECT_EQ(platform::regEnumValue(key, 1, name), platform::kRegNoMoreItems);
    platform::regCloseKey(key);

    releaseAddress(ipv4("10.20.0.50"));
    EXPECT_EQ(addresses().find("10.20.0.50"), std::string::npos) << addresses();
    EXPECT_FALSE(helper_property_exists(HELPER_NETWORK_KEY, "10.20.0.50"));

    EXPECT_EQ(assignAddress("unknown.test", ipv4("10.20.0.50"), error, resolveNetworkTestName), -1);
    EXPECT_EQ(error, 11001u);
}

TEST_F(LocalNetworkConfigurationRoot, ReleaseAllRecordedTakesEveryAddressAndTheSuffix) {
    // Their derived /30 networks start at .4, .48 and .148, so none overlaps another. Several
    // records also show that the release doesn't skip entries as it deletes them.
    const char* const held[] = {"10.20.0.6", "10.20.0.50", "10.20.0.150"};
    uint32_t error = 0;
    for (const char* address : held)
        ASSERT_EQ(assignAddress("ap.test", ipv4(address), error, resolveNetworkTestName), 0)
            << address << " " << error;
    ASSERT_TRUE(addSearchListSuffix("corp.test"));
    EXPECT_EQ(searchList(), "corp.test");

    releaseAllRecorded();
    EXPECT_EQ(addresses().find("10.20.0."), std::string::npos) << addresses();
    platform::HKEY key = nullptr;
    ASSERT_EQ(
        platform::regOpenKey(platform::HKEY_LOCAL_MACHINE, HELPER_NETWORK_KEY, platform::KEY_READ, &key), 0);
    std::string name;
    EXPECT_EQ(platform::regEnumValue(key, 0, name), platform::kRegNoMoreItems) << name;
    platform::regCloseKey(key);
    EXPECT_EQ(searchList(), "");
}

TEST_F(LocalNetworkConfigurationRoot, ALongSearchListIsReadWholeAndATooLongOneIsLeftAlone) {
    std::string list;
    // Stops at 35 entries and 304 characters: ten entries of 7, 25 of 8, and 34 commas.
    for (int i = 0; list.size() < 300; ++i)
        list += (list.empty() ? "" : ",") + std::string("x") + std::to_string(i) + ".test";
    setSearchList(list);
    ASSERT_TRUE(addSearchListSuffix("corp.test"));
    EXPECT_EQ(searchList(), "corp.test," + list);
    // Takes no name: it must find the suffix added above by itself and leave the other entries in
    // their order.
    removeSearchListSuffix();
    EXPECT_EQ(searchList(), list);

    std::string tooLong = list;
    // Adds whole copies until the list passes 2048 characters: 304 + 6 * 305 = 2134.
    while (tooLong.size() <= 2048)
        tooLong += "," + list;
    setSearchList(tooLong);
    EXPECT_FALSE(addSearchListSuffix("corp.test"));
    EXPECT_EQ(searchList(), tooLong);
}

TEST_F(LocalNetworkConfigurationRoot, RemoveFromSearchListCutsWholeEntries) {
    setSearchList("a.test,corp.test,b.test");
    // Only a whole entry between commas matches. "corp" merely begins one and the empty text names
    // none, so both leave the list alone; removing "corp.test" also takes one comma with it.
    removeFromSearchList("corp");
    EXPECT_EQ(searchList(), "a.test,corp.test,b.test");
    removeFromSearchList("");
    EXPECT_EQ(searchList(), "a.test,corp.test,b.test");
    removeFromSearchList("corp.test");
    EXPECT_EQ(searchList(), "a.test,b.test");
}

} // namespace
