#pragma once

#include <cstdint>

namespace platform {

// The phases of an HTTPS exchange, with the numbers of the WinINet status callback.
namespace http_status {
constexpr uint32_t kResolving = 10;
constexpr uint32_t kConnecting = 20;
constexpr uint32_t kConnected = 21;
constexpr uint32_t kSending = 30;
constexpr uint32_t kSent = 31;
constexpr uint32_t kReceived = 41;
} // namespace http_status

// Told the phases of a request as they happen, on the thread that performs it, in place of the
// WinINet status callback. kReceived comes with each piece of a 200 answer's body: its size and the
// answer's content length (-1 when the server gave none).
class HttpStatusListener {
public:
    virtual ~HttpStatusListener() = default;
    virtual void httpStatus(uint32_t status, uint64_t bytes, int64_t contentLength) = 0;
};

} // namespace platform
