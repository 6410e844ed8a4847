#pragma once

namespace testap {

// Time limits of the relay, in milliseconds.
struct ApRelayOptions {
    // Connecting to a TCP target (the relay does not wait for it meanwhile).
    int connectTimeoutMs = 10000;
    // A TCP target whose full queue keeps the connection's input held this long ends its flow.
    int targetSendTimeoutMs = 60000;
    // A UDP flow without a datagram either way ends (the client ends its own after 30 s idle or 60 s
    // unanswered).
    int udpIdleTimeoutMs = 120000;
};

} // namespace testap
