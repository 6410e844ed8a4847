#pragma once

#include "platform/net/Resolve.h"

#include <cstddef>
#include <cstdint>

namespace testap {

// The socket of one relayed flow toward its target, used by the relay alone and never
// waiting: a TCP connect is started and finished later on room to send, sends take what the socket
// has room for. Errors are Windows numbers. The platform layer has no started connect nor a send
// that reports a partial count, so these few calls are made here, on the POSIX interface.
class ApRelayTarget {
public:
    static constexpr uint32_t kWouldBlock = 10035;

    ApRelayTarget() = default;
    ~ApRelayTarget();
    ApRelayTarget(const ApRelayTarget&) = delete;
    ApRelayTarget& operator=(const ApRelayTarget&) = delete;

    // A non-blocking TCP socket with its connect started (connected() tells whether it finished at
    // once), or a non-blocking UDP socket; 0 or an error.
    uint32_t openTcp(const platform::Ipv4Endpoint& target);
    uint32_t openUdp();
    // After room to send was reported while connecting: 0 when connected, else the connect's error.
    uint32_t finishConnect();
    bool connected() const { return isConnected; }

    // Bytes the socket took (0 when it has no room), or -1 with error.
    long send(const uint8_t* data, size_t size, uint32_t& error);
    // Bytes read (> 0), 0 at the end of the stream, -1 with error (kWouldBlock: nothing there).
    long receive(uint8_t* buffer, size_t capacity, uint32_t& error);
    int socket() const { return fd; }
    void close();

private:
    int fd = -1;
    bool isConnected = false;
};

} // namespace testap
