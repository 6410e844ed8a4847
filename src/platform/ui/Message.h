#pragma once

#include "platform/ui/UiConstants.h"

#include <memory>

namespace platform::ui {

// Data that travels with a posted message; deleted with the message when nobody takes it, also
// when its window is gone before delivery.
class MessagePayload {
public:
    virtual ~MessagePayload() = default;
};

// One queued or delivered message.
struct Message {
    WindowId window = 0;
    uint32_t message = 0;
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
    // A handler may move it out to keep it.
    std::unique_ptr<MessagePayload> payload;
};

} // namespace platform::ui
