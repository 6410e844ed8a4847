#pragma once

#include <condition_variable>
#include <mutex>

// A manual-reset event that holds senders back while the user answers a prompt. Once shut down
// it stays open, so no wait outlives the engine.
class SendGate {
public:
    void open();
    void close();
    // Opens for good; later close() calls are ignored.
    void shutdown();
    bool isOpen() const;
    // Returns once the gate is open.
    void wait() const;

private:
    mutable std::mutex mutex;
    mutable std::condition_variable opened;
    bool isOpenNow = true;
    bool shut = false;
};
