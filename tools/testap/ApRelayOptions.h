#pragma once

namespace testap {

// Time limits of the relay, in milliseconds.
struct ApRelayOptions {
    // Connecting to a TCP target; done on the connection's thread, so kept short.
    int connectTimeoutMs = 10000;
    // One send to a TCP target that stopped reading; the flow ends after it.
    int targetSendTimeoutMs = 60000;
    // A UDP flow without a datagram either way ends (the client ends its own after 30 s idle or 60 s
    // unanswered).
    int udpIdleTimeoutMs = 120000;
};

} // namespace testap
