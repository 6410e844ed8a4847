#pragma once

#include "base/objects/MultiReferencedObject.h"
#include "base/objects/Reference.h"

#include <typeindex>
#include <typeinfo>

namespace usercomm {

// One job of the work dispatcher: the message's class, the message, and the function that
// handles it on the dispatcher thread.
struct QueueEntry {
    using Handler = void (*)(Reference<MultiReferencedObject>* message);

    std::type_index type = typeid(MultiReferencedObject);
    Reference<MultiReferencedObject> message;
    Handler handler = nullptr;
};

} // namespace usercomm
