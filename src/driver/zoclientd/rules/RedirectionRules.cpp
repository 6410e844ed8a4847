#include "driver/zoclientd/rules/RedirectionRules.h"

#include "platform/netconfig/MarkRouting.h"

#include <arpa/inet.h>
#include <nftables/libnftables.h>
#include <syslog.h>

#include <algorithm>
#include <cstring>

namespace zoclientd {

namespace {

std::string dotted(uint32_t address) {
    const in_addr value{htonl(address)};
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &value, text, sizeof text);
    return text;
}

std::string elementsCommand(const std::string& table, const std::vector<ExceptionRange>& ranges) {
    std::string command = "flush set ip " + table + " exc\n";
    if (ranges.empty())
        return command;
    command += "add element ip " + table + " exc { ";
    for (size_t index = 0; index < ranges.size(); ++index) {
        command += index == 0 ? "" : ", ";
        command += dotted(ranges[index].low);
        if (ranges[index].high != ranges[index].low)
            command += "-" + dotted(ranges[index].high);
    }
    return command + " }\n";
}

} // namespace

RedirectionRules::RedirectionRules(gid_t controllerGroup, uint16_t tcpPort, uint16_t udpPort,
                                   std::optional<gid_t> directGroup, std::chrono::milliseconds guardArmed)
    : controllerGroup(controllerGroup), directGroup(directGroup), tcpPort(tcpPort), udpPort(udpPort),
      guard(tcpPort != 0, udpPort != 0, kUdpMark, guardArmed), context(nft_ctx_new(NFT_CTX_DEFAULT)) {
    if (context != nullptr) {
        nft_ctx_buffer_output(context);
        nft_ctx_buffer_error(context);
    }
    // Only a rule a killed daemon left: one a daemon started beside this one uses is its own.
    if (udpPort != 0 && !redirectionStands())
        platform::removeMarkToLocalRouting(kUdpMark, kUdpRoutingTable);
}

RedirectionRules::~RedirectionRules() {
    if (installed && udpPort != 0)
        platform::removeMarkToLocalRouting(kUdpMark, kUdpRoutingTable);
    // The guard stays: only the end of a control takes it away. One this daemon left for its
    // controller, or another daemon left for its own (killed, or stopped under control, until the
    // program's controller is back), lasts until the next control replaces it or it runs out.
    if (context != nullptr)
        nft_ctx_free(context);
}

std::vector<ExceptionRange> RedirectionRules::merged(std::vector<ExceptionRange> ranges) {
    std::erase_if(ranges, [](const ExceptionRange& range) { return range.low > range.high; });
    std::sort(ranges.begin(), ranges.end(),
              [](const ExceptionRange& a, const ExceptionRange& b) { return a.low < b.low; });
    std::vector<ExceptionRange> out;
    for (const ExceptionRange& range : ranges) {
        // Adjacent ranges join too: the set would store them as one interval anyway.
        if (!out.empty() && (out.back().high == UINT32_MAX || range.low <= out.back().high + 1))
            out.back().high = std::max(out.back().high, range.high);
        else
            out.push_back(range);
    }
    return out;
}

std::string RedirectionRules::exclusions() const {
    std::string groups = std::to_string(controllerGroup);
    if (directGroup && *directGroup != controllerGroup)
        groups = "{ " + groups + ", " + std::to_string(*directGroup) + " }";
    return "ip daddr 127.0.0.0/8 return\n"
           "meta skuid 0 return\n"
           "meta skgid " +
           groups +
           " return\n"
           "ip saddr @exc ip daddr @exc return\n";
}

// Each user's packets past his rate are dropped as they leave; the set keeps one entry per user who
// sent lately.
std::string RedirectionRules::rateLimit(const char* set, uint32_t perSecond) const {
    return "update @" + std::string(set) + " { meta skuid limit rate over " + std::to_string(perSecond) +
           "/second burst " + std::to_string(std::max<uint32_t>(1, perSecond / 10)) + " packets } drop\n";
}

// The users who sent lately, each with what is left of his rate.
std::string RedirectionRules::rateSets() {
    return "set senders {\ntypeof meta skuid\nsize 65535\nflags dynamic,timeout\ntimeout 10s\n}\n"
           "set connectors {\ntypeof meta skuid\nsize 65535\nflags dynamic,timeout\ntimeout 10s\n}\n";
}

std::string RedirectionRules::tableText() const {
    std::string text = "table ip " + std::string(kTable) +
                       " {\n"
                       "flags owner\n"
                       "set exc {\ntype ipv4_addr\nflags interval\n}\n" +
                       rateSets() +
                       "chain output_nat {\n"
                       "type nat hook output priority -100; policy accept\n" +
                       exclusions();
    if (tcpPort != 0)
        text += "meta l4proto tcp redirect to :" + std::to_string(tcpPort) + "\n";
    text += "}\n";
    // A new connection's first packet, before its translation.
    if (tcpPort != 0)
        text += "chain output_tcp {\n"
                "type route hook output priority -150; policy accept\n"
                "meta l4proto != tcp return\n"
                "tcp flags & (syn | ack) != syn return\n" +
                exclusions() + rateLimit("connectors", connectsPerOwner) + "}\n";
    if (udpPort != 0) {
        const std::string mark = std::to_string(kUdpMark);
        // The mark re-routes the datagram to loopback; back in, tproxy gives it to the daemon's
        // socket with its destination untouched.
        text += "chain output_udp {\n"
                "type route hook output priority -150; policy accept\n"
                "meta l4proto != udp return\n" +
                exclusions() + rateLimit("senders", datagramsPerOwner) + "meta mark set " + mark +
                "\n}\n"
                "chain prerouting_udp {\n"
                "type filter hook prerouting priority -150; policy accept\n"
                "meta l4proto udp meta mark " +
                mark + " tproxy to 127.0.0.1:" + std::to_string(udpPort) + "\n}\n";
        // An error about a delivered reply is tracked as related to the reply's flow.
        const std::string delivered = std::to_string(kDeliveryMark);
        text += "chain output_delivered {\n"
                "type filter hook output priority 0; policy accept\n"
                "meta mark " +
                delivered + " ct mark set " + delivered + "\nmeta l4proto icmp ct state related ct mark " +
                delivered + " drop\n}\n";
    }
    return text + "}\n";
}

bool RedirectionRules::redirectionStands() {
    // Owned by its daemon's socket, the table is never one a killed daemon left.
    const std::string listing = "list table ip " + std::string(kTable) + "\n";
    return context != nullptr && nft_run_cmd_from_buffer(context, listing.c_str()) == 0;
}

bool RedirectionRules::run(const std::string& commands) {
    if (context == nullptr)
        return false;
    if (nft_run_cmd_from_buffer(context, commands.c_str()) == 0)
        return true;
    const char* error = nft_ctx_get_error_buffer(context);
    syslog(LOG_ERR, "nftables refused the redirection rules: %s", error != nullptr ? error : "");
    return false;
}

bool RedirectionRules::apply(const std::vector<ExceptionRange>& exceptions) {
    // One buffer is one transaction: the table never shows without its exceptions.
    const std::vector<ExceptionRange> ranges = merged(exceptions);
    const std::string commands = (installed ? "" : guard.made(exclusions()) + tableText()) +
                                 elementsCommand(kTable, ranges) +
                                 (guard.guards() ? elementsCommand(RedirectionGuard::kTable, ranges) : "");
    if (!installed && udpPort != 0) {
        if (const int error = platform::addMarkToLocalRouting(kUdpMark, kUdpRoutingTable); error != 0) {
            syslog(LOG_ERR, "the routing of caught datagrams could not be set: %s", std::strerror(error));
            return false;
        }
    }
    if (!run(commands)) {
        if (!installed && udpPort != 0)
            platform::removeMarkToLocalRouting(kUdpMark, kUdpRoutingTable);
        return false;
    }
    if (!installed)
        guard.armedAt(std::chrono::steady_clock::now());
    installed = true;
    return true;
}

void RedirectionRules::keepGuardArmed() {
    const auto now = std::chrono::steady_clock::now();
    if (!installed || !guard.due(now))
        return;
    if (run(guard.rearmed()))
        guard.armedAt(now);
}

void RedirectionRules::leaveGuard() {
    if (!installed)
        return;
    installed = false;
    // Armed again in the step that ends the redirection, so that it outlives the daemon as long as
    // it can; the owned table would go with the socket anyway. The routing of marked datagrams goes
    // after the table that marks them: a marked datagram passes the guard.
    run(guard.rearmed() + "delete table ip " + std::string(kTable) + "\n");
    if (udpPort != 0)
        platform::removeMarkToLocalRouting(kUdpMark, kUdpRoutingTable);
}

void RedirectionRules::remove() {
    if (!installed)
        return;
    installed = false;
    if (udpPort != 0)
        platform::removeMarkToLocalRouting(kUdpMark, kUdpRoutingTable);
    // The guard goes in the same step: traffic passes as with an idle driver, never refused.
    if (run(RedirectionGuard::removed() + "delete table ip " + std::string(kTable) + "\n"))
        return;
    run(RedirectionGuard::removed());
    // The table is owned by the context's socket: closing that socket takes the table with it.
    nft_ctx_free(context);
    context = nft_ctx_new(NFT_CTX_DEFAULT);
    if (context != nullptr) {
        nft_ctx_buffer_output(context);
        nft_ctx_buffer_error(context);
    }
}

} // namespace zoclientd
