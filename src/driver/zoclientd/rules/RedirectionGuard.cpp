#include "driver/zoclientd/rules/RedirectionGuard.h"

namespace zoclientd {

namespace {

const std::string kName = std::string("ip ") + RedirectionGuard::kTable;

} // namespace

RedirectionGuard::RedirectionGuard(bool tcp, bool udp, uint32_t udpMark, std::chrono::milliseconds armed)
    : tcp(tcp), udp(udp), udpMark(udpMark), armed(armed) {}

std::string RedirectionGuard::arming() const {
    const std::string lasting = " timeout " + std::to_string(armed.count()) + "ms";
    // By number: a name would be looked up in a file, which a daemon short of descriptors cannot open.
    std::string elements;
    if (tcp)
        elements += "6" + lasting;
    if (udp)
        elements += (elements.empty() ? "17" : ", 17") + lasting;
    return "add element " + kName + " armed { " + elements + " }\n";
}

std::string RedirectionGuard::made(const std::string& exclusions) const {
    if (!guards())
        return removed();
    std::string text = removed() + "table " + kName +
                       " {\n"
                       "set exc {\ntype ipv4_addr\nflags interval\n}\n"
                       "set armed {\ntype inet_proto\nflags timeout\n}\n"
                       "chain output {\n"
                       "type filter hook output priority 0; policy accept\n" +
                       exclusions + "meta mark " + std::to_string(udpMark) + " return\n";
    // Only a new connection: those the daemon relayed reach here translated, and those older than
    // the control are none of the redirection's business.
    if (tcp)
        text += "meta l4proto tcp ct state new meta l4proto @armed reject with tcp reset\n";
    if (udp)
        text += "meta l4proto udp meta l4proto @armed reject\n";
    return text + "}\n}\n" + arming();
}

std::string RedirectionGuard::rearmed() const {
    // One transaction: the guard is never unarmed in between.
    return guards() ? "flush set " + kName + " armed\n" + arming() : std::string();
}

bool RedirectionGuard::due(std::chrono::steady_clock::time_point now) const {
    return guards() && now - lastArmed >= armed / 3;
}

std::string RedirectionGuard::removed() {
    return "add table " + kName + "\ndelete table " + kName + "\n";
}

} // namespace zoclientd
