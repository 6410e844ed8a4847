#pragma once

#include "session/config/HostRecord.h"

// A "tcp" or "udp" resource: one remote host and port behind a local listening port.
class HostRecordStatic : public HostRecord {
public:
    explicit HostRecordStatic(uint32_t protocol) : HostRecord(Static, protocol) {}

    bool confirmConnections = false;
    uint16_t resourcePort = 0;
    // As configured; when the tunnel must listen elsewhere the record keeps this value and the
    // build reports the change.
    uint16_t listenPort = 0;
    uint32_t listenAddress = 0; // network order, in 127.0.0.0/8
};
