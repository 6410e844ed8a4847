#pragma once

#include "app/api/WindowMessage.h"

#include <cstdint>
#include <string>
#include <vector>

// The desktop application's message queues, as far as the session controller posts to them or
// keeps them flowing while it waits. Calls may come from any thread; peekMessage only ever sees
// the calling thread's own windows, like the toolkit it stands for.
class WindowMessages {
public:
    virtual ~WindowMessages() = default;

    virtual void postMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) = 0;
    // Delivered before the call returns.
    virtual void sendMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) = 0;
    // Removes the calling thread's next pending message for window (0: for any of the calling
    // thread's windows) into out; false when none is pending.
    virtual bool peekMessage(WindowHandle window, WindowMessage& out) = 0;
    virtual void dispatchMessage(const WindowMessage& message) = 0;
    // The windows whose title is exactly title.
    virtual std::vector<WindowHandle> findWindows(const std::string& title) = 0;
};
