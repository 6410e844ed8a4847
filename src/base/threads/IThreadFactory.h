#pragma once

#include "base/objects/MultiReferencedObject.h"
#include "base/objects/Reference.h"
#include "base/threads/IThread.h"
#include "base/threads/IThreadRoutine.h"

namespace zo::soft {

// Makes the threads of the program; replaceable so tests can see or refuse thread creation.
class IThreadFactory : public MultiReferencedObject {
public:
    // A new, not yet started thread that will run routine.
    virtual Reference<IThread> createThread(const Reference<IThreadRoutine>& routine) = 0;
};

} // namespace zo::soft
