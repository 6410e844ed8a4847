#pragma once

#include "base/objects/MultiReferencedObject.h"

namespace zo::soft {

// The work a thread does.
class IThreadRoutine : public MultiReferencedObject {
public:
    virtual void run() = 0;
};

} // namespace zo::soft
