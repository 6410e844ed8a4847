#pragma once

// One event type's registration on an address object: the client's handler and context, and a
// replacement waiting for the calls running through the old handler to return.

#include "driver/kshim/io/FileObject.h"

#include <cstdint>

namespace zoclient {

struct EventHandlerSlot {
    kshim::FileObject* owner = nullptr; // the address object
    void* handler = nullptr;
    void* context = nullptr;
    void* pending_handler = nullptr;
    void* pending_context = nullptr;
    bool has_pending_replacement = false;
    uint32_t in_use = 0;
};

} // namespace zoclient
