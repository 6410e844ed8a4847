#pragma once

#include "base/objects/MultiReferencedObject.h"

namespace zo::soft {

// One operating-system thread running an IThreadRoutine.
class IThread : public MultiReferencedObject {
public:
    // Starts the thread; false when it cannot be created.
    virtual bool start() = 0;
    // Waits until the thread has ended; returns at once when it was never started.
    virtual void join() = 0;
    virtual void setName(const char* name) = 0;
    virtual bool isCurrentThread() = 0;
};

} // namespace zo::soft
