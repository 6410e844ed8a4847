#pragma once

#include "base/objects/Reference.h"

#include <atomic>
#include <cstdint>
#include <string>

class QRTPTunnelHelper;

// One Access Point with at least one loaded configuration. The flags and the acquired address
// are changed from engine, tunnel and loading threads, so each change is atomic.
struct ServerEntry {
    static constexpr uint32_t kConnected = 0x01;
    static constexpr uint32_t kAcquireIp = 0x02;
    static constexpr uint32_t kWinsForwarding = 0x04;
    static constexpr uint32_t kDnsForwarding = 0x08;
    static constexpr uint32_t kLogOffOnUnload = 0x10;
    static constexpr uint32_t kBlocked = 0x20;

    std::string host; // as given to the load, compared byte for byte
    uint16_t port = 0;
    std::atomic<uint32_t> flags{kLogOffOnUnload};
    uint32_t users = 0;
    std::atomic<uint32_t> acquiredAddress{0}; // network order, 0 none
    Reference<QRTPTunnelHelper> helper;

    bool has(uint32_t flag) const { return (flags.load() & flag) != 0; }
    // Sets the flag; true when it was clear before.
    bool set(uint32_t flag) { return (flags.fetch_or(flag) & flag) == 0; }
    // Clears the flag; true when it was set before.
    bool clear(uint32_t flag) { return (flags.fetch_and(~flag) & flag) != 0; }
};
