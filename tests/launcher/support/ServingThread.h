#pragma once

#include "launcher/protocol/ComListenerThread.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

// The launcher's serving thread on a free loopback port, with the texts "the policy", "the
// challenge" and "agent/1.0", collecting the results it hands on. The caller sets the peer check
// and starts it.
class ServingThread {
public:
    ServingThread();
    ~ServingThread();
    ServingThread(const ServingThread&) = delete;
    ServingThread& operator=(const ServingThread&) = delete;

    uint16_t port() const { return listenPort; }
    ComListenerThread& thread() { return *serving; }
    // Waits for the first result; the bound only keeps a broken run from hanging.
    bool waitForResult();
    std::vector<std::string> results();
    // Ends serving (telling the program when tell is set) and joins the thread.
    void stop(bool tell);

private:
    int listener = -1;
    uint16_t listenPort = 0;
    Reference<ComListenerThread> serving;
    bool stopped = false;
    std::mutex mutex;
    std::condition_variable resultCame;
    std::vector<std::string> collected;
};
