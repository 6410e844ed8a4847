// test-label: unit
#include "sysint/dns/SystemDnsServers.h"

#include "base/ezo/Ezo.h"

#include "fixtures/process/ScopedAmbrelRoot.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

// inet_addr returns network byte order, so that is the order the expected rules hold in
// remoteAddress.
uint32_t address(const char* text) {
    return inet_addr(text);
}

// The fixture only fixes paths below its own root; neither resolv.conf nor the two lease folders
// are created until a test writes into them. A test therefore decides which sources exist at all.
class SystemDnsServersTest : public testing::Test {
protected:
    void write(const std::string& path, const std::string& text) {
        fs::create_directories(fs::path(path).parent_path());
        // The temporary stream is closed at the end of the statement, so the text is on file
        // before the reader opens it. Opening truncates, so a second write replaces the first.
        std::ofstream(path) << text;
    }

    ScopedAmbrelRoot root;
    // Has to stay below root, since members are initialised in the order of declaration and these
    // paths are built from root.path().
    SystemDnsSources sources{root.path() + "/resolv.conf",
                             {root.path() + "/dhcp", root.path() + "/networkd"}};
};

TEST_F(SystemDnsServersTest, ServersAreListedWithSingleBlanks) {
    write(sources.resolvConf, "search corp.example\nnameserver 192.0.2.1\nnameserver  192.0.2.2\n"
                              "nameserver 2001:db8::1\n");
    EXPECT_EQ(getSystemDnsServers(sources.resolvConf), "192.0.2.1 192.0.2.2 2001:db8::1");
    write(sources.resolvConf, "# nothing\n");
    EXPECT_EQ(getSystemDnsServers(sources.resolvConf), "");
}

TEST_F(SystemDnsServersTest, UnreadableFileIsAnError) {
    // One rule is there beforehand, so the size check after the exception shows that the failed
    // call neither added nor removed any.
    std::vector<SystemRule> rules = {SystemRule()};
    try {
        addDnsDhcpServerRules(rules, sources);
        ADD_FAILURE() << "no error";
    } catch (const Ezo& error) {
        EXPECT_EQ(error.getCode(), 5030127u);
        EXPECT_NE(error.getDetails().find(sources.resolvConf.c_str()), nullptr);
    }
    EXPECT_EQ(rules.size(), 1u);
}

TEST_F(SystemDnsServersTest, RulesLetDnsAndDhcpServersPass) {
    // Entries that are not dotted IPv4 addresses get no rule: the old reading made 255.255.255.255
    // (or 127.0.0.1 of "0x7f.1") out of them.
    write(sources.resolvConf, "nameserver 192.0.2.1\nnameserver bogus\nnameserver 2001:db8::1\n"
                              "nameserver 0x7f.1\nnameserver 1\nnameserver 198.51.100.7\n");
    write(root.path() + "/dhcp/dhclient.leases",
          "lease {\n  interface \"eth0\";\n  fixed-address 192.0.2.50;\n"
          "  option dhcp-server-identifier 192.0.2.100;\n}\n"
          "lease {\n  interface \"wlan0\";\n  option dhcp-server-identifier 203.0.113.1;\n}\n"
          "lease {\n  interface \"eth0\";\n  option dhcp-server-identifier 192.0.2.67;\n  renew 4 2026/12/17 "
          "01:02:03;\n}\n");
    write(root.path() + "/networkd/2", "# This is private data. Do not parse.\nADDRESS=198.51.100.20\n"
                                       "SERVER_ADDRESS=198.51.100.67\n");
    write(root.path() + "/networkd/3", "SERVER_ADDRESS=not-an-address\n");

    std::vector<SystemRule> rules;
    addDnsDhcpServerRules(rules, sources);
    const auto rule = [](uint32_t direction, uint16_t localPort, const char* remote, uint16_t remotePort) {
        SystemRule expected;
        expected.direction = direction;
        expected.protocol = SystemRule::kUdp;
        expected.localPort = localPort;
        expected.remoteAddress = address(remote);
        expected.remotePort = remotePort;
        return expected;
    };
    // Ten rules, in order: the two dotted servers of resolv.conf give two each, then the three
    // DHCP servers two each, dhclient's before networkd's. The other four nameserver lines and
    // networkd/3 add nothing.
    const std::vector<SystemRule> expected = {
        rule(0, 0, "192.0.2.1", 53),      rule(1, 0, "192.0.2.1", 0),     rule(0, 0, "198.51.100.7", 53),
        rule(1, 0, "198.51.100.7", 0),    rule(0, 0, "192.0.2.67", 67),   rule(1, 68, "192.0.2.67", 67),
        rule(0, 0, "203.0.113.1", 67),    rule(1, 68, "203.0.113.1", 67), rule(0, 0, "198.51.100.67", 67),
        rule(1, 68, "198.51.100.67", 67),
    };
    // Fatal, because the loop below indexes expected by the size of rules.
    ASSERT_EQ(rules.size(), expected.size());
    for (size_t i = 0; i < rules.size(); ++i) {
        EXPECT_EQ(rules[i], expected[i]) << i;
        EXPECT_EQ(rules[i].localAddress, 0u) << i;
    }
}

TEST_F(SystemDnsServersTest, NoLeasesNoDhcpRules) {
    write(sources.resolvConf, "nameserver 192.0.2.1\n");
    std::vector<SystemRule> rules;
    addDnsDhcpServerRules(rules, sources);
    // Both rules come from the one nameserver; the absent lease folders are no error, unlike an
    // absent resolv.conf.
    EXPECT_EQ(rules.size(), 2u);
}

} // namespace
