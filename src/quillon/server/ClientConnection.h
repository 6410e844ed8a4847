#pragma once

#include <cstdint>
#include <sys/time.h>

struct event;

// One accepted client of the service protocol. Lives on the event-loop thread only; a handler may
// use the pointer during its call. Work that answers later keeps a ClientHandle instead.
struct ClientConnection {
    static constexpr uint32_t kBufferSize = 1024;
    static constexpr uint32_t kNonceSize = 20;

    int socket = -1;
    struct event* event = nullptr; // re-targeted at each phase of the connection
    struct timeval timeout {};
    uint32_t count = 0;  // challenge: bytes sent; receive: bytes of the current frame so far
    uint32_t length = 0; // challenge: frame length; receive: body length, then the frame length
    uint32_t retries = 0;
    uint64_t id = 0; // the connection's handle value, never reused while the service runs
    uint32_t peerUid = 0;
    int64_t frameDeadlineMs = 0; // monotonic; set while a request frame is half received
    uint8_t nonce[kNonceSize] = {};
    uint8_t buffer[kBufferSize] = {};
};
