#pragma once

// One event type's registration on an address object: the client's handler and context, and a
// replacement waiting for the calls running through the old handler to return. The slot is the
// context the transport passes to the driver's wrapper, so it also leads back to the driver.

#include "driver/kshim/io/FileObject.h"

#include <cstdint>

namespace zoclient {

struct DriverGlobals;

struct EventHandlerSlot {
    DriverGlobals* globals = nullptr;
    kshim::FileObject* owner = nullptr; // the address object
    void* handler = nullptr;
    void* context = nullptr;
    void* pending_handler = nullptr;
    void* pending_context = nullptr;
    bool has_pending_replacement = false;
    uint32_t in_use = 0;
};

} // namespace zoclient
