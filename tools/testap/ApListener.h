#pragma once

#include "base/threads/Thread.h"
#include "platform/net/EventWaker.h"

#include <cstdint>
#include <functional>
#include <string>

namespace testap {

// The accept loop of the test Access Point: hands every accepted socket to its owner until
// stopped. The listening socket is made by the constructor, so the bound port is known before
// the thread runs.
class ApListener : public Thread {
public:
    using Accepted = std::function<void(int socket)>;

    // Throws std::runtime_error when the address cannot be listened on.
    ApListener(const std::string& address, uint16_t port, Accepted accepted);
    ~ApListener() override;

    void run() override;
    // Wakes the accept loop and waits for its thread to end.
    void stop();
    uint16_t port() const { return boundPort; }

private:
    int listener;
    uint16_t boundPort = 0;
    Accepted accepted;
    platform::EventWaker wake;
};

} // namespace testap
