#pragma once

// What one user may hold of what the daemon's users share, and the time-outs that free what is
// held in vain. The defaults are the product's; `--limit NAME=VALUE` sets one, so that a test
// reaches a bound with a small flood.

#include "driver/zoclientd/control/ControlServer.h"
#include "driver/zoclientd/rules/RedirectionGuard.h"
#include "driver/zoclientd/rules/RedirectionRules.h"
#include "driver/zoclientd/udp/UdpRedirector.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace zoclientd {

struct DaemonLimits {
    // Connections of one user passed on (asking the controller or connecting) and not yet relayed;
    // more of that user's connections wait their turn.
    size_t connectsPerOwner = 128;
    // Connections of one user relayed or passed on; more of that user's connections wait their turn.
    // None set: the user's part of what the descriptor limit leaves the relay, which shrinks as
    // users come so that the parts of all, their lines included, leave one more user as much.
    size_t connectionsPerOwner = 0;
    // Connections of one user waiting their turn (fewer when the user's part is smaller); past it
    // that user's newest connection is reset.
    size_t waitingPerOwner = 256;
    // A connection waiting in its user's line longer than this is reset: holders that keep the
    // relay's room would otherwise keep it waiting as long as they hold.
    std::chrono::milliseconds waitingTimeout{30000};
    // A connect not through by then fails, and the application's connection is reset.
    std::chrono::milliseconds connectTimeout{30000};
    // How soon the room for a waiting connection is looked at again when none was found: room freed
    // by another thread of the daemon, or a limit raised from outside, is seen only then.
    std::chrono::milliseconds roomRetry{200};
    // How long a connection whose application ended its side rests before the relay asks the
    // application's socket, and then again each time, whether it is still there: one whose process
    // is gone answers until the kernel's own wait after a close ends, and the connection then ends.
    std::chrono::milliseconds applicationProbe{10000};
    // Datagram flows, each with its socket.
    size_t flows = UdpRedirector::kMaxFlows;
    // New connections and caught datagrams one user may start or send a second; past it they are
    // dropped as they leave (a connect is tried again a second later).
    uint32_t connectRatePerOwner = RedirectionRules::kConnectsPerOwner;
    uint32_t datagramsPerOwner = RedirectionRules::kDatagramsPerOwner;
    // How long a controller that does not control keeps the driver from another member asking for it.
    std::chrono::milliseconds controllerIdle = ControlServer::kIdleHold;
    // How long a member closed for idleness is kept from the driver's next holder.
    std::chrono::milliseconds controllerLoad = ControlServer::kLoadHold;
    // How long what the redirection would catch is refused after the daemon is gone, until the next
    // daemon's control takes over.
    std::chrono::milliseconds guardArmed = RedirectionGuard::kArmed;

    // The daemon's soft descriptor limit at most, whatever hard limit it is given: what the relay
    // may hold stays bounded, and with it what a flood can make it hold.
    static constexpr uint64_t kDescriptorLimit = 65536;

    // A count above this is more descriptors than the kernel gives a process; a time above a day
    // holds what it guards as good as forever.
    static constexpr unsigned long long kMostCount = 1 << 20;
    static constexpr unsigned long long kMostMilliseconds = 86400000;

    // NAME=VALUE with one of the names below, the times in milliseconds; false, nothing set, for
    // an unknown name or a value that is not a number from 1 to its ceiling written in digits.
    //   connections-per-owner connects-per-owner waiting-per-owner waiting-timeout-ms connect-timeout-ms
    //   room-retry-ms
    //   application-probe-ms flows connect-rate-per-owner datagrams-per-owner controller-idle-ms
    //   controller-load-ms guard-ms
    bool set(const std::string& assignment);
};

} // namespace zoclientd
