#pragma once

// The status window's worker: once a second it samples the traffic totals and hands the four
// display texts to the window (by control id). It only reads the totals and posts; the window's
// thread sets the texts.

#include "app/status/StatusRing.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class StatusInterface;

class StatusPoller {
public:
    static constexpr int kConnections = 1006;
    static constexpr int kAddress = 1007;
    static constexpr int kBytes = 1005;
    static constexpr int kThroughput = 1004;
    // Between samples; also the longest a stop waits for the thread.
    static constexpr int64_t kPeriodMs = 1000;

    using Post = std::function<void(int controlId, std::string text)>;

    StatusPoller(StatusInterface& source, Post post);
    ~StatusPoller();
    StatusPoller(const StatusPoller&) = delete;
    StatusPoller& operator=(const StatusPoller&) = delete;

    // Starts the thread with an empty ring; nothing when it runs already.
    void start();
    // Ends the thread and waits for it (at most about one period).
    void stop();
    bool running() const { return thread.joinable(); }
    // One sample, at platform::Clock's time; the thread's step, and the tests'.
    void pass();

private:
    void loop();

    StatusInterface& source;
    Post post;
    StatusRing ring;
    std::thread thread;
    std::mutex lock;
    std::condition_variable wake;
    bool stopping = false;
};
