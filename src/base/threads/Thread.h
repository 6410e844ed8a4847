#pragma once

#include "base/objects/MultiReferencedObject.h"
#include "base/objects/Reference.h"
#include "base/threads/IThread.h"
#include "base/threads/IThreadRoutine.h"
#include "base/threads/SimpleMutex.h"

// Base of the program's worker objects: run() executes on an operating-system thread made by the
// process-wide thread factory. There is no stop operation: each subclass has its own stop flag
// and wake-up, and its owner calls them and then join(). Owners hold the object in a Reference;
// a started thread holds one more until its run() has returned.
class Thread : public MultiReferencedObject {
public:
    // Runs its owner's run(), then gives back the reference Thread::start took for it.
    class ThreadRoutine : public zo::soft::IThreadRoutine {
    public:
        explicit ThreadRoutine(Thread* owner) : owner(owner) {}
        void run() override;

    private:
        Thread* owner;
    };

    Thread();
    ~Thread() override;

    // Each subclass names its thread with setName() as the first step.
    virtual void run() = 0;

    // Starts a new operating-system thread running run(). False when there is no factory, the
    // factory makes no thread, or the thread cannot be created. Each call starts another thread.
    bool start();
    // Names the calling thread when it is this object's thread; nothing before start().
    void setName(const char* name);
    // Waits until the thread has ended; returns at once before start() and on the thread itself.
    void join();
    // True only on this object's own thread.
    bool isCurrentThread();

private:
    Reference<zo::soft::IThread> currentThread();

    Reference<zo::soft::IThread> thread; // guarded by mutex
    SimpleMutex mutex;
    Reference<ThreadRoutine> routine;
};

// Logs at ERROR the exception being handled, naming the boundary where it was stopped ("Thread",
// "Dispatcher job"). For catch (...) blocks at thread and job boundaries; it never throws.
void logEscapedException(const char* boundary) noexcept;
