#include "base/threads/PosixThread.h"

#include "base/threads/Thread.h"

PosixThread::PosixThread(const Reference<zo::soft::IThreadRoutine>& routine) : routine(routine) {}

PosixThread::~PosixThread() = default;

bool PosixThread::start() {
    // The new thread's reference is taken before it can run, so a thread that starts and ends
    // at once cannot destroy this object under the caller; it is given back when creation fails.
    addRef();
    if (native.start(&PosixThread::threadProc, this))
        return true;
    release();
    return false;
}

void* PosixThread::threadProc(void* argument) {
    auto* thread = static_cast<PosixThread*>(argument);
    Reference<PosixThread> self(thread);
    thread->release(); // the reference start took on our behalf; self holds one now
    thread->threadId.store(platform::NativeThread::currentId(), std::memory_order_release);
    // An exception leaving a thread would end the process; the thread boundary logs it instead.
    try {
        thread->routine->run();
    } catch (...) {
        logEscapedException("Thread");
    }
    return nullptr;
}

void PosixThread::join() {
    native.join();
}

void PosixThread::setName(const char* name) {
    if (isCurrentThread())
        platform::NativeThread::setCurrentName(name);
}

bool PosixThread::isCurrentThread() {
    return threadId.load(std::memory_order_acquire) == platform::NativeThread::currentId();
}
