#include "platform/process/NamedEvent.h"

#include "platform/net/EventWaker.h"
#include "platform/system/SystemError.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <system_error>
#include <thread>

namespace platform {

namespace {

constexpr long kNanosecondsPerMs = 1000000;
constexpr long kNanosecondsPerSecond = 1000000000;

timespec deadlineAfter(uint32_t timeoutMs) {
    timespec at{};
    clock_gettime(CLOCK_MONOTONIC, &at);
    at.tv_sec += timeoutMs / 1000;
    at.tv_nsec += static_cast<long>(timeoutMs % 1000) * kNanosecondsPerMs;
    if (at.tv_nsec >= kNanosecondsPerSecond) {
        at.tv_sec += 1;
        at.tv_nsec -= kNanosecondsPerSecond;
    }
    return at;
}

// Milliseconds left until deadline, rounded up so that a wait never ends before it.
int millisecondsUntil(const timespec& deadline) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const int64_t left = (static_cast<int64_t>(deadline.tv_sec) - now.tv_sec) * kNanosecondsPerSecond +
                         (deadline.tv_nsec - now.tv_nsec);
    return left <= 0 ? 0 : static_cast<int>((left + kNanosecondsPerMs - 1) / kNanosecondsPerMs);
}

} // namespace

NamedEvent::~NamedEvent() {
    close();
}

uint32_t NamedEvent::create(const std::string& name, std::optional<uint32_t> owner) {
    close();
    semaphore = sem_open(name.c_str(), O_CREAT | O_EXCL, 0600, 0);
    if (semaphore == SEM_FAILED) {
        semaphore = nullptr;
        return lastError();
    }
    eventName = name;
    created = true;
    const uint32_t error = owner ? giveTo(*owner) : 0;
    if (error != 0)
        close();
    return error;
}

uint32_t NamedEvent::giveTo(uint32_t owner) {
    // The system keeps "/name" as /dev/shm/sem.name. The folder is sticky, so nobody else can
    // replace the file we made; O_NOFOLLOW and the owner check make sure it is still that file.
    const std::string path = "/dev/shm/sem." + eventName.substr(1);
    const int file = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (file < 0)
        return lastError();
    struct stat status {};
    uint32_t error = 0;
    if (fstat(file, &status) != 0)
        error = lastError();
    else if (!S_ISREG(status.st_mode) || status.st_uid != geteuid())
        error = windowsErrorFromErrno(EPERM);
    else if (fchmod(file, 0600) != 0 || fchown(file, owner, static_cast<gid_t>(-1)) != 0)
        error = lastError();
    ::close(file);
    return error;
}

uint32_t NamedEvent::open(const std::string& name) {
    close();
    semaphore = sem_open(name.c_str(), 0);
    if (semaphore == SEM_FAILED) {
        semaphore = nullptr;
        return lastError();
    }
    eventName = name;
    return 0;
}

bool NamedEvent::set() {
    return semaphore != nullptr && sem_post(semaphore) == 0;
}

uint32_t NamedEvent::waitWithProcess(int pid, uint32_t timeoutMs) {
    // A semaphore cannot sit in a poll set: a waiter thread turns its post into an eventfd signal,
    // and the child's end is a pidfd, so one poll waits for both with the deadline's time-out.
    const int process = pid > 0 ? static_cast<int>(syscall(SYS_pidfd_open, pid, 0)) : -1;
    if (pid > 0 && process < 0)
        return kWaitFailed;
    const timespec deadline = deadlineAfter(timeoutMs);
    uint32_t outcome = kWaitFailed;
    try {
        EventWaker taken;
        std::atomic<bool> waiting{semaphore != nullptr};
        int taking = -1; // the waiter's sem_clockwait result, read after join
        std::thread waiter;
        if (semaphore != nullptr) {
            waiter = std::thread([this, &deadline, &taken, &waiting, &taking] {
                while ((taking = sem_clockwait(semaphore, CLOCK_MONOTONIC, &deadline)) < 0 &&
                       errno == EINTR) {
                }
                waiting = false;
                if (taking == 0)
                    taken.signal();
            });
        }
        pollfd watched[2] = {{taken.fileDescriptor(), POLLIN, 0}, {process, POLLIN, 0}};
        for (;;) {
            const int ready = poll(watched, 2, millisecondsUntil(deadline));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready < 0)
                outcome = kWaitFailed;
            else if (watched[0].revents != 0)
                outcome = kSignalled;
            else if (watched[1].revents != 0)
                outcome = kProcessEnded;
            else
                outcome = kTimedOut;
            break;
        }
        // A waiter still blocked is released by a post of our own. It may time out just as we post:
        // then our post is taken back, or the next wait would see an event nobody set.
        const bool released = waiting && sem_post(semaphore) == 0;
        if (waiter.joinable())
            waiter.join();
        if (released && taking != 0)
            while (sem_trywait(semaphore) < 0 && errno == EINTR) {
            }
        // A post the waiter took after poll decided otherwise was still set in time: report it.
        if (!released && taking == 0)
            outcome = kSignalled;
    } catch (const std::system_error&) {
        outcome = kWaitFailed;
    }
    if (process >= 0)
        ::close(process);
    return outcome;
}

void NamedEvent::close() {
    if (semaphore != nullptr)
        sem_close(semaphore);
    semaphore = nullptr;
    if (created)
        sem_unlink(eventName.c_str());
    created = false;
    eventName.clear();
}

} // namespace platform
