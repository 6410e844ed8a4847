/*
 * Builds the UDP rules that let the machine reach its DNS and DHCP servers. The name servers come
 * from the resolver configuration, the DHCP servers from the lease files, and each address that
 * parses as IPv4 adds one outgoing and one incoming rule to the caller's list. Rules already in
 * the list stay, and repeated servers get repeated rules.
 */
#include "sysint/dns/SystemDnsServers.h"

#include "sysint/dns/DnsCacheErrors.h"
#include "sysint/dns/SystemDnsDhcpLeases.h"

#include "base/ezo/Ezo.h"
#include "base/log/Logger.h"
#include "base/text/StringTokenizer.h"
#include "base/text/SystemErrorText.h"
#include "platform/netconfig/ResolvConf.h"
#include "platform/system/SystemError.h"

#include <arpa/inet.h>

namespace {

// Only a dotted IPv4 address names a server: anything else would turn into 255.255.255.255 (or
// another address nobody meant) and open a hole in the rules.
bool parseAddress(const char* text, uint32_t& address) {
    in_addr parsed{};
    if (inet_pton(AF_INET, text, &parsed) != 1)
        return false;
    // Stays in network byte order, as inet_pton delivers it.
    address = parsed.s_addr;
    return true;
}

SystemRule udpRule(uint32_t direction, uint16_t localPort, uint32_t remoteAddress, uint16_t remotePort) {
    SystemRule rule;
    rule.direction = direction;
    rule.protocol = SystemRule::kUdp;
    rule.localPort = localPort;
    rule.remoteAddress = remoteAddress;
    rule.remotePort = remotePort;
    return rule;
}

} // namespace

std::string getSystemDnsServers(const std::string& resolvConf) {
    std::vector<std::string> servers;
    if (!platform::ResolvConf(resolvConf).readNameservers(servers))
        throw Ezo(sysint::kDnsSettingUnreadable, resolvConf.c_str(), systemErrorText(platform::lastError()));
    std::string list;
    for (const std::string& server : servers)
        list += (list.empty() ? "" : " ") + server;
    return list;
}

void addDnsDhcpServerRules(std::vector<SystemRule>& rules, const SystemDnsSources& sources) {
    // Read before any rule is added, so an unreadable configuration throws with the caller's list
    // unchanged.
    const std::string servers = getSystemDnsServers(sources.resolvConf);
    StringTokenizer tokens(servers.c_str(), ' ');
    while (tokens.hasMoreTokens()) {
        const char* token = tokens.nextToken();
        uint32_t address = 0;
        if (!parseAddress(token, address)) {
            // An empty token is skipped without a log entry, as it names no server.
            if (*token != '\0')
                LOG_DEBUG("DNS server \"%s\" is not an IPv4 address, no rule for it", token);
            continue;
        }
        // Queries go out to port 53; the incoming rule is bound to the server's address, with both
        // ports left at 0.
        rules.push_back(udpRule(SystemRule::kOutgoing, 0, address, 53));
        rules.push_back(udpRule(SystemRule::kIncoming, 0, address, 0));
    }
    for (const std::string& server : dhcpServersOfLeases(sources.leaseFolders)) {
        uint32_t address = 0;
        if (!parseAddress(server.c_str(), address))
            continue;
        // DHCP servers listen on port 67 and clients on 68, so the incoming rule names both ports.
        rules.push_back(udpRule(SystemRule::kOutgoing, 0, address, 67));
        rules.push_back(udpRule(SystemRule::kIncoming, 68, address, 67));
    }
}
