#pragma once

#include "app/api/WindowMessages.h"
#include "platform/ui/Message.h"

#include <deque>

namespace platform::ui {
class WindowSystem;
}

// The session controller's view of the message queues, on the dialog layer: a window handle is
// the layer's window number, and only the GUI thread has windows, so peekMessage elsewhere never
// finds anything (the loading threads then watch their prompts by time alone). A taken message
// that is never dispatched is dropped with its data at the next take.
class LayerWindowMessages : public WindowMessages {
public:
    explicit LayerWindowMessages(platform::ui::WindowSystem& system) : system(system) {}

    void postMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) override;
    void sendMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) override;
    bool peekMessage(WindowHandle window, WindowMessage& out) override;
    void dispatchMessage(const WindowMessage& message) override;
    std::vector<WindowHandle> findWindows(const std::string& title) override;

private:
    platform::ui::WindowSystem& system;
    // Messages taken with data of their own (e.g. a progress step's text), until dispatched; the
    // GUI thread's only. Callers dispatch what they took before they take more, so few wait here.
    std::deque<platform::ui::Message> taken;
};
