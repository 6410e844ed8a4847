#pragma once

// One thread that owns a relay's sockets: it waits in epoll for the sockets it watches (each
// named by a key of its owner's choosing) and for tasks other threads post to it, and runs both.
// It waits without a time-out: a relay has no deadline of its own, so an idle loop sleeps.

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace zoclientd {

class RelayLoop {
public:
    using EventHandler = std::function<void(uint64_t key, uint32_t events)>;

    explicit RelayLoop(EventHandler handler);
    // Stops and joins; tasks not yet run are dropped.
    ~RelayLoop();
    RelayLoop(const RelayLoop&) = delete;
    RelayLoop& operator=(const RelayLoop&) = delete;

    // False with errno when the epoll set or the wake-up could not be made.
    bool start();
    // Runs the task in the loop's thread; false (the task dropped) once the loop has stopped.
    bool post(std::function<void()> task);
    // Joins the thread; later posts are refused.
    void stop();
    // After stop, in the caller's thread: the tasks posted before it.
    void runPending();
    bool inLoop() const { return std::this_thread::get_id() == thread.get_id(); }

    // In the loop's thread (or before start): the socket's events reach the handler with the key.
    bool watch(int fd, uint32_t events, uint64_t key);
    bool modify(int fd, uint32_t events, uint64_t key);
    void forget(int fd);

private:
    void run();

    const EventHandler handler;
    int epoll = -1;
    int wake = -1;
    std::thread thread;
    std::mutex mutex;
    std::deque<std::function<void()>> tasks;
    bool stopping = false;
};

} // namespace zoclientd
