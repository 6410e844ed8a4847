#pragma once

#include "sysint/dns/SystemRule.h"

#include <string>
#include <vector>

// The DNS and DHCP servers the machine uses, for the driver controller's system rules, which let
// name resolution and address leases pass whatever a configuration's own rules say.

struct SystemDnsSources {
    std::string resolvConf = "/etc/resolv.conf";
    // Lease files of the DHCP clients: dhclient's (also NetworkManager's) and systemd-networkd's.
    std::vector<std::string> leaseFolders = {"/var/lib/dhcp", "/var/lib/NetworkManager",
                                             "/run/systemd/netif/leases"};
};

// The resolver's name servers separated by single blanks; throws Ezo 5030127 when the file cannot
// be read.
std::string getSystemDnsServers(const std::string& resolvConf = SystemDnsSources().resolvConf);

// Appends, for each DNS server given as a dotted IPv4 address (other entries are skipped), UDP out
// to its port 53 and UDP in from it; for each DHCP server of a current lease, UDP out to its port
// 67 and UDP in from its port 67 to our port 68. An Ezo of getSystemDnsServers passes out before
// anything is appended.
void addDnsDhcpServerRules(std::vector<SystemRule>& rules,
                           const SystemDnsSources& sources = SystemDnsSources());
