#pragma once

#include <cstdint>
#include <optional>
#include <semaphore.h>
#include <string>

namespace platform {

// An event other processes can set by name, in place of a named Windows event: a POSIX named
// semaphore ("/name", kept by the system as /dev/shm/sem.name). Setting it posts once; a wait
// takes that post. The creator removes the name when it closes.
class NamedEvent {
public:
    // Results of waitWithProcess, the numbers WaitForMultipleObjects gives.
    static constexpr uint32_t kSignalled = 0;
    static constexpr uint32_t kProcessEnded = 1;
    static constexpr uint32_t kTimedOut = 0x102;
    static constexpr uint32_t kWaitFailed = 0xFFFFFFFF;

    NamedEvent() = default;
    ~NamedEvent();
    NamedEvent(const NamedEvent&) = delete;
    NamedEvent& operator=(const NamedEvent&) = delete;

    // Creates the name, which must not exist yet (183 when it does), not set, mode 0600, then gives
    // it to owner when set (which needs root). 0 or the Windows error.
    uint32_t create(const std::string& name, std::optional<uint32_t> owner);
    // Opens an existing name. 0 or the Windows error.
    uint32_t open(const std::string& name);
    bool isOpen() const { return semaphore != nullptr; }
    bool set();
    // Waits up to timeoutMs for the event (when open) or the end of our child process pid,
    // whichever comes first; the child is not collected. kSignalled, kProcessEnded, kTimedOut or
    // kWaitFailed.
    uint32_t waitWithProcess(int pid, uint32_t timeoutMs);
    void close();

private:
    // Gives the semaphore's file, which we have just made, to owner.
    uint32_t giveTo(uint32_t owner);

    std::string eventName;
    sem_t* semaphore = nullptr;
    bool created = false;
};

} // namespace platform
