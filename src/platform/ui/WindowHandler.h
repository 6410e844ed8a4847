#pragma once

#include "platform/ui/Message.h"

#include <cstdint>

namespace platform::ui {

// What a window of the layer does with its messages. Called on the GUI thread only.
class WindowHandler {
public:
    virtual ~WindowHandler() = default;
    virtual intptr_t handleMessage(Message& message) = 0;
    // Ends the window the way its cancel button would, without asking it; false when the window
    // cannot be cancelled (it is no dialog, or no longer open).
    virtual bool cancelByLayer() { return false; }
};

} // namespace platform::ui
