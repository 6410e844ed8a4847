#pragma once

#include <string>

// What the flush module acts on, read from HKLM "Software\Tarnhollow\Quillon" at every request (a
// change needs no restart; only root writes there, and the commands run as root):
//   "FlushService"        REG_SZ  the services-module record restarted by step 1 ("DNSCache")
//   "FlushNetbiosCommand" REG_SZ  the NetBIOS name cache command; Linux keeps no such cache, so
//                                 none by default
//   "FlushDnsCommand"     REG_SZ  the DNS cache command; by default "resolvectl flush-caches" when
//                                 that program is on the commands' path, else none
// A command line is split as a Windows program reads its own and runs without a shell; an empty one
// means there is nothing to flush.
struct FlushSettings {
    std::string service = "DNSCache";
    std::string winsCommand;
    std::string dnsCommand;
};

constexpr const char* HELPER_FLUSH_SERVICE_VALUE = "FlushService";
constexpr const char* HELPER_FLUSH_NETBIOS_VALUE = "FlushNetbiosCommand";
constexpr const char* HELPER_FLUSH_DNS_VALUE = "FlushDnsCommand";

FlushSettings helper_flush_settings();

// "resolvectl flush-caches" by the program's full path when one of the colon-separated folders
// holds it, else "".
std::string helper_flush_default_dns_command(const std::string& searchPath);
