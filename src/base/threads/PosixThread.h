#pragma once

#include "base/objects/Reference.h"
#include "base/threads/IThread.h"
#include "base/threads/IThreadRoutine.h"
#include "platform/process/NativeThread.h"

#include <atomic>
#include <cstdint>

// A POSIX thread running one routine, in place of win32::Thread. The running thread holds a
// reference to this object, so it lives as long as its owner holds it or the thread runs,
// whichever is longer.
class PosixThread : public zo::soft::IThread {
public:
    explicit PosixThread(const Reference<zo::soft::IThreadRoutine>& routine);
    ~PosixThread() override;

    // Starts the one thread of this object; false when it was started before or the system
    // cannot create it. The caller holds this object in a Reference.
    bool start() override;
    void join() override;
    // Names the calling thread when it is this object's thread; from any other thread it does
    // nothing (the name belongs to the thread that runs the routine).
    void setName(const char* name) override;
    bool isCurrentThread() override;

private:
    static void* threadProc(void* argument);

    platform::NativeThread native;
    std::atomic<uint64_t> threadId{0};
    Reference<zo::soft::IThreadRoutine> routine;
};
