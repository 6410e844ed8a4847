#pragma once

#include "qrtp/dnsproxy/LocalAddresses.h"

// The computer's own address table, read afresh for every question, so addresses that come and go
// (an acquired address, a new network) are seen at once.
class SystemLocalAddresses : public LocalAddresses {
public:
    bool isLocalAddress(uint32_t address) override;
    bool isLocalBroadcastAddress(uint32_t address) override;
};
