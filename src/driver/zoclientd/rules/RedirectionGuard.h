#pragma once

// What stands in for the redirection while no daemon holds it. The redirection's own table goes
// with the daemon's netlink socket, so a daemon killed mid-control would let what it caught leave
// directly, unencrypted, until the next one takes over; and the kernel, having tracked those
// connections untranslated, would keep their retries from the next daemon. So beside it stands a
// table the socket does not own, with the same exclusions, after the translation in the output
// path: what was caught reaches it translated (to loopback) or marked and passes; what the
// redirection would catch but finds no redirection for is refused at once (a reset for a new
// connection, an error for a datagram), and leaves no tracked connection behind.
// The refusal is armed for a while only (set elements that expire), and the daemon arms it again
// while it controls: a daemon that never comes back leaves a guard that refuses nothing once its
// arming runs out, instead of one that cuts the machine off for good. The guard goes with the
// redirection only when the control ends; a daemon that ends otherwise (killed, or stopped while a
// controller controls) leaves it armed, and a daemon that never controlled leaves one alone.

#include <chrono>
#include <cstdint>
#include <string>

namespace zoclientd {

class RedirectionGuard {
public:
    // Not named after the redirection's table, so that no look for that one finds this.
    static constexpr const char* kTable = "zo_guard";
    // Longer than a daemon takes to be started again and taken over by the program that lost it.
    static constexpr std::chrono::milliseconds kArmed{30000};

    // tcp, udp: what the redirection catches. udpMark: the mark of caught datagrams.
    RedirectionGuard(bool tcp, bool udp, uint32_t udpMark, std::chrono::milliseconds armed = kArmed);

    bool guards() const { return tcp || udp; }
    // Commands that put the guard in place, replacing one a killed daemon left, armed; exclusions
    // are the redirection's own rules, naming the set exc that the guard keeps too.
    std::string made(const std::string& exclusions) const;
    // Commands that arm it again for the whole time.
    std::string rearmed() const;
    // Whether it is time to arm it again: a third of the time went by since it was last armed.
    bool due(std::chrono::steady_clock::time_point now) const;
    void armedAt(std::chrono::steady_clock::time_point now) { lastArmed = now; }
    // Commands that take it away, whether or not it is there.
    static std::string removed();

private:
    std::string arming() const;

    const bool tcp;
    const bool udp;
    const uint32_t udpMark;
    const std::chrono::milliseconds armed;
    std::chrono::steady_clock::time_point lastArmed{};
};

} // namespace zoclientd
