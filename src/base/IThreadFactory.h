#pragma once

#include "base/IThread.h"
#include "base/IThreadRoutine.h"
#include "base/MultiReferencedObject.h"
#include "base/Reference.h"

namespace zo::soft {

// Makes the threads of the program; replaceable so tests can see or refuse thread creation.
class IThreadFactory : public MultiReferencedObject {
public:
    // A new, not yet started thread that will run routine.
    virtual Reference<IThread> createThread(const Reference<IThreadRoutine>& routine) = 0;
};

} // namespace zo::soft
