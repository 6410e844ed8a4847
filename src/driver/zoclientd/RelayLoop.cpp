/*
 * Runs an epoll loop in a thread of its own that serves watched sockets and tasks posted from
 * other threads. An eventfd in the same epoll set interrupts the wait whenever a task is queued or
 * a stop is asked for. The mutex guards only the task queue and the stop flag; handlers and tasks
 * run without it, so they may post again.
 */
#include "driver/zoclientd/RelayLoop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

namespace zoclientd {

namespace {

// Reserved for the eventfd: a socket watched under this key would be taken for a wake-up and its
// events would never reach the handler.
constexpr uint64_t WAKE_KEY = ~uint64_t{0};
constexpr int EVENTS_PER_WAIT = 64;

} // namespace

RelayLoop::RelayLoop(EventHandler handler) : handler(std::move(handler)) {}

RelayLoop::~RelayLoop() {
    stop();
    if (wake >= 0)
        close(wake);
    if (epoll >= 0)
        close(epoll);
}

bool RelayLoop::start() {
    epoll = epoll_create1(EPOLL_CLOEXEC);
    wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (epoll < 0 || wake < 0 || !watch(wake, EPOLLIN, WAKE_KEY))
        return false;
    thread = std::thread([this] { run(); });
    return true;
}

bool RelayLoop::post(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Checked under the same lock that `stop` takes to set the flag, so a task is either
        // queued before the stop, where `runPending` can still find it, or refused.
        if (stopping)
            return false;
        tasks.push_back(std::move(task));
    }
    const uint64_t one = 1;
    // A full counter already wakes the loop; nothing is lost when this write fails.
    [[maybe_unused]] const ssize_t written = write(wake, &one, sizeof one);
    return true;
}

void RelayLoop::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    if (wake >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(wake, &one, sizeof one);
    }
    // A thread cannot join itself, so a stop called from a task or handler only sets the flag, and
    // the loop ends once the current round is done.
    if (thread.joinable() && !inLoop())
        thread.join();
}

void RelayLoop::runPending() {
    std::deque<std::function<void()>> left;
    {
        std::lock_guard<std::mutex> lock(mutex);
        left.swap(tasks);
    }
    for (auto& task : left)
        task();
}

bool RelayLoop::watch(int fd, uint32_t events, uint64_t key) {
    epoll_event event{};
    event.events = events;
    event.data.u64 = key;
    return epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event) == 0;
}

bool RelayLoop::modify(int fd, uint32_t events, uint64_t key) {
    epoll_event event{};
    event.events = events;
    event.data.u64 = key;
    return epoll_ctl(epoll, EPOLL_CTL_MOD, fd, &event) == 0;
}

void RelayLoop::forget(int fd) {
    epoll_ctl(epoll, EPOLL_CTL_DEL, fd, nullptr);
}

void RelayLoop::run() {
    epoll_event events[EVENTS_PER_WAIT];
    for (;;) {
        const int count = epoll_wait(epoll, events, EVENTS_PER_WAIT, -1);
        if (count < 0 && errno != EINTR)
            return;
        // An interrupted wait gives a count of -1, which skips this loop and goes on to the tasks.
        for (int index = 0; index < count; ++index) {
            if (events[index].data.u64 != WAKE_KEY) {
                handler(events[index].data.u64, events[index].events);
                continue;
            }
            uint64_t value = 0;
            // Reading resets the counter; otherwise the eventfd would stay readable and the loop
            // would spin.
            [[maybe_unused]] const ssize_t read = ::read(wake, &value, sizeof value);
        }
        std::deque<std::function<void()>> now;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Returning before the swap leaves the unrun tasks in the queue for `runPending`.
            if (stopping)
                return;
            now.swap(tasks);
        }
        for (auto& task : now)
            task();
    }
}

} // namespace zoclientd
