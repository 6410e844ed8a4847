/*
 * Runs a listener thread for tests and gathers what it reports. The result callback appends each
 * text under the mutex and wakes the waiter, and readers take the same mutex and get a copy.
 * Stopping works once; later calls return at once.
 */
#include "launcher/support/ServingThread.h"

#include "platform/net/Socket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

ServingThread::ServingThread() {
    uint32_t error = 0;
    // Port 0 lets the system pick a free port, which is read back below.
    listener = platform::listenTcp("127.0.0.1", 0, error, 2);
    EXPECT_NE(listener, platform::kInvalidSocket) << error;
    platform::Ipv4Endpoint local{};
    EXPECT_EQ(platform::localAddress(listener, local), 0u);
    listenPort = ntohs(local.port);
    serving = Reference<ComListenerThread>(new ComListenerThread(listener));
    serving->setPolicy("the policy");
    serving->setChallenge("the challenge");
    serving->setUserAgent("agent/1.0");
    serving->setAcceptTimeout(std::chrono::milliseconds(60000));
    serving->setResultCallback([this](const char* text) {
        const std::lock_guard<std::mutex> lock(mutex);
        collected.push_back(text);
        resultCame.notify_all();
        return true;
    });
}

ServingThread::~ServingThread() {
    // The thread is joined before its socket closes and the members its callback uses go away.
    stop(false);
    platform::closeSocket(listener);
}

bool ServingThread::waitForResult() {
    std::unique_lock<std::mutex> lock(mutex);
    return resultCame.wait_for(lock, std::chrono::seconds(120), [this] { return !collected.empty(); });
}

std::vector<std::string> ServingThread::results() {
    const std::lock_guard<std::mutex> lock(mutex);
    return collected;
}

void ServingThread::stop(bool tell) {
    if (stopped)
        return;
    stopped = true;
    serving->stop(tell);
    serving->join();
}
