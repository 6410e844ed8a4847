#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace platform {

// One operating-system thread, started once. Joining is idempotent and safe from several threads;
// a thread never joined is detached when its object goes.
class NativeThread {
public:
    using Entry = void* (*)(void* argument);

    NativeThread() = default;
    ~NativeThread();
    NativeThread(const NativeThread&) = delete;
    NativeThread& operator=(const NativeThread&) = delete;

    // Runs entry(argument) on a new thread with the default stack size. False when this object
    // already started a thread or the system cannot create one.
    bool start(Entry entry, void* argument);
    // Waits until the thread has ended. Returns at once when it was never started, was already
    // joined, or when called on the thread itself (which would otherwise wait for ever).
    void join();

    // A process-unique id of the calling thread, never 0 and never reused.
    static uint64_t currentId();
    // Names the calling thread; the name is cut to the 15 bytes Linux keeps (never inside a UTF-8
    // sequence).
    static void setCurrentName(const char* name);
    static std::string currentName();
    static std::string shortName(std::string_view name);

private:
    std::mutex mutex;
    unsigned long handle = 0; // pthread_t
    bool started = false;
    bool joined = false;
};

} // namespace platform
