#pragma once

#include "base/objects/CountedPtr.h"
#include "base/objects/Reference.h"
#include "qrtp/filters/Destination.h"
#include "qrtp/tunnel/QRTPTunnel.h"

#include <cstdint>
#include <list>

// The destinations one dynamic tunnel serves, with the configuration each came from, and where the
// tunnel listens for the connections redirected to it.
struct ResourceRule {
    struct Entry {
        uint32_t key = 0;
        CountedPtr<Destination> destination;
    };

    Reference<QRTPTunnel> tunnel;
    std::list<Entry> destinations;
    uint8_t protocol = 0;       // 6 or 17
    uint32_t listenAddress = 0; // host order
    uint16_t listenPort = 0;
};
