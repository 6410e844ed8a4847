#include "base/threads/Thread.h"

#include "base/ezo/Ezo.h"
#include "base/log/Logger.h"
#include "base/threads/IThreadFactory.h"
#include "base/threads/ScopedLock.h"
#include "base/threads/ThreadFactory.h"

#include <exception>
#include <string>

void Thread::ThreadRoutine::run() {
    // Adopt the reference start() took: it is given back however run() ends, and the object may
    // be destroyed right here when its owner has let it go meanwhile.
    Reference<Thread> self(owner);
    owner->release();
    owner->run();
}

Thread::Thread() : routine(new ThreadRoutine(this)) {}

Thread::~Thread() = default;

bool Thread::start() {
    Reference<zo::soft::IThreadFactory> factory = getThreadFactory();
    if (!factory)
        return false;
    Reference<zo::soft::IThread> created =
        factory->createThread(Reference<zo::soft::IThreadRoutine>(routine));
    if (!created)
        return false;
    {
        ScopedLock guard(&mutex);
        thread = created;
    }
    // Taken on behalf of the new thread before it can run, so this object outlives its run().
    addRef();
    if (created->start())
        return true;
    release();
    return false;
}

Reference<zo::soft::IThread> Thread::currentThread() {
    ScopedLock guard(&mutex);
    return thread;
}

void Thread::setName(const char* name) {
    if (Reference<zo::soft::IThread> current = currentThread())
        current->setName(name);
}

void Thread::join() {
    if (Reference<zo::soft::IThread> current = currentThread())
        current->join();
}

bool Thread::isCurrentThread() {
    Reference<zo::soft::IThread> current = currentThread();
    return current && current->isCurrentThread();
}

void logEscapedException(const char* boundary) noexcept {
    if (!std::current_exception())
        return;
    try {
        try {
            throw;
        } catch (const Ezo& e) {
            const std::string text = e.toString(); // outside the logger lock: it reads the catalogue
            LOG_ERROR("%s ended by error %s", boundary, text.c_str());
        } catch (const std::exception& e) {
            LOG_ERROR("%s ended by an exception: %s", boundary, e.what());
        } catch (...) {
            LOG_ERROR("%s ended by an unknown exception", boundary);
        }
    } catch (...) {
        // Logging itself failed (out of memory): nothing more can be done here.
    }
}
