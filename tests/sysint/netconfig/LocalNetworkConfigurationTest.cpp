// test-label: unit
// The mask derived from an address alone; the suffix put first in the search list of the test's own
// registry and resolver file.
#include "sysint/netconfig/LocalNetworkConfiguration.h"

#include "fixtures/process/SearchListValues.h"
#include "platform/net/Socket.h"
#include "quillon/protocol/DnsSuffixEdit.h"
#include "quillon/protocol/DnsSuffixRecord.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

TEST(LocalNetworkConfiguration, DerivedMasks) {
    const std::pair<const char*, const char*> cases[] = {
        {"10.0.0.5", "255.255.255.248"},
        {"10.0.0.2", "255.255.255.252"},
        {"192.168.1.0", "255.255.254.0"},
        {"192.168.1.77", "255.255.255.248"},
        {"172.16.5.33", "255.255.255.192"},
        {"10.0.0.1", "252.0.0.0"},
        {"0.0.0.1", "0.0.0.0"},
        {"128.0.0.0", "0.0.0.0"},
        {"255.255.255.255", "0.0.0.0"},
        {"0.0.0.0", "0.0.0.0"},
    };
    for (const auto& [address, mask] : cases) {
        uint32_t value = 0;
        ASSERT_TRUE(platform::parseIpv4(address, value));
        EXPECT_EQ(platform::ipv4Text(deriveNetworkMask(value)), mask) << address;
    }
}

struct SuffixCase {
    const char* name;
    std::string list; // "<none>": no value
    const char* domain;
    const char* dhcpDomain;
    const char* suffix;
    bool written;
    std::string listAfter;
};

// True only when the list was written: a suffix that is there already, or that would take the
// list past its limit, changes nothing and answers false.
TEST(LocalNetworkConfiguration, SuffixAdditionIsTrueOnlyWhenTheListIsWritten) {
    const std::string resolver = std::string(std::getenv("AMBREL_ROOT")) + "/resolv.conf";
    helper_dns_suffix_set_resolver(resolver);
    const std::string nearLimit = std::string(2035, 'x') + ".test";
    const SuffixCase cases[] = {
        {"blank list with domains", "<none>", "corp.local", "dhcp.local", "remote.net", true,
         "remote.net,corp.local,dhcp.local"},
        {"blank list, no domains", "", "", "", "remote.net", true, "remote.net"},
        {"list with entries", "x.org,y.org", "", "", "remote.net", true, "remote.net,x.org,y.org"},
        {"in the list already", "remote.net,x.org", "", "", "remote.net", false, "remote.net,x.org"},
        {"inside a longer entry", "a.remote.net", "", "", "remote.net", false, "a.remote.net"},
        {"inside the domain", "<none>", "a.remote.net", "", "remote.net", false, "<none>"},
        {"inside the DHCP domain", "<none>", "", "a.remote.net", "remote.net", false, "<none>"},
        {"past the limit", nearLimit, "", "", "remote.net", false, nearLimit},
        {"not a DNS name", "x.org", "", "", "remote.net\nsearch evil", false, "x.org"},
    };
    for (const SuffixCase& item : cases) {
        // The resolver has the suffix already: what is asked here is the search list alone.
        std::ofstream(resolver) << "nameserver 127.0.0.1\nsearch remote.net\n";
        helper_dns_suffix_record_delete(item.suffix);
        searchlist::remove(HELPER_TCPIP_KEY, HELPER_SEARCH_LIST_VALUE);
        if (item.list != "<none>")
            searchlist::set(HELPER_TCPIP_KEY, HELPER_SEARCH_LIST_VALUE, item.list);
        searchlist::set(HELPER_TCPIP_KEY, "Domain", item.domain);
        searchlist::set(HELPER_TCPIP_KEY, "DhcpDomain", item.dhcpDomain);

        EXPECT_EQ(addSearchListSuffix(item.suffix), item.written) << item.name;
        EXPECT_EQ(searchlist::list(), item.listAfter) << item.name;
        // A record only of what was put in.
        DnsSuffixRecord record;
        EXPECT_EQ(helper_dns_suffix_record_read(item.suffix, record), item.written) << item.name;
    }
    helper_dns_suffix_set_resolver("");
}

} // namespace
