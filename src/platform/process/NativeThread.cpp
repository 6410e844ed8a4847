/*
 * Wraps one pthread, and names and numbers whichever thread is calling. started and joined,
 * changed under the mutex, record how far the thread has come: start sets the first, join the
 * second, and the destructor detaches a thread that was started but not joined. The id and name
 * functions are static and use none of that state.
 */
#include "platform/process/NativeThread.h"

#include <pthread.h>

#include <atomic>
#include <type_traits>

namespace platform {

static_assert(std::is_same_v<pthread_t, unsigned long>, "pthread_t is kept as unsigned long");

namespace {

constexpr size_t maxNameBytes = 15; // the kernel's limit without the terminating NUL

std::atomic<uint64_t> lastThreadId{0};

} // namespace

NativeThread::~NativeThread() {
    if (started && !joined)
        pthread_detach(handle);
}

bool NativeThread::start(Entry entry, void* argument) {
    std::lock_guard<std::mutex> guard(mutex);
    // started is not cleared by join, so an object cannot be used for a second thread.
    if (started)
        return false;
    pthread_t created;
    if (pthread_create(&created, nullptr, entry, argument) != 0)
        return false;
    handle = created;
    started = true;
    return true;
}

void NativeThread::join() {
    {
        std::lock_guard<std::mutex> guard(mutex);
        if (!started || joined || pthread_equal(handle, pthread_self()))
            return;
    }
    // Concurrent joiners queue here; the first joins, the others find it done.
    std::lock_guard<std::mutex> guard(mutex);
    if (joined)
        return;
    pthread_join(handle, nullptr);
    joined = true;
}

uint64_t NativeThread::currentId() {
    // Taken once per thread, on its first call; counting from 0 and adding 1 makes the first id 1.
    // Relaxed order is enough, since only the number must be unique.
    thread_local const uint64_t id = lastThreadId.fetch_add(1, std::memory_order_relaxed) + 1;
    return id;
}

std::string NativeThread::shortName(std::string_view name) {
    if (name.size() <= maxNameBytes)
        return std::string(name);
    // name[length] is the first byte dropped. With 14 ASCII letters and a two-byte character,
    // name[15] is a continuation byte, so length falls to 14 and the whole character goes.
    size_t length = maxNameBytes;
    // Step back over continuation bytes so no character is cut in half.
    while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80)
        --length;
    return std::string(name.substr(0, length));
}

void NativeThread::setCurrentName(const char* name) {
    if (name == nullptr)
        return;
    // Shortened first because pthread_setname_np refuses a longer name instead of cutting it.
    pthread_setname_np(pthread_self(), shortName(name).c_str());
}

std::string NativeThread::currentName() {
    char name[maxNameBytes + 1] = {};
    if (pthread_getname_np(pthread_self(), name, sizeof name) != 0)
        return std::string();
    return name;
}

} // namespace platform
