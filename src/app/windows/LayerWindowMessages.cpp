/*
 * Translates between the session controller's window messages and the dialog layer's queue.
 * WindowMessage is filled with four plain fields only, so a payload stays behind in taken when
 * peekMessage hands a message out, and dispatchMessage joins the two again.
 */
#include "app/windows/LayerWindowMessages.h"

#include "platform/ui/WindowSystem.h"

using platform::ui::Message;

void LayerWindowMessages::postMessage(WindowHandle window, uint32_t message, uintptr_t wParam,
                                      intptr_t lParam) {
    system.post(window, message, wParam, lParam);
}

void LayerWindowMessages::sendMessage(WindowHandle window, uint32_t message, uintptr_t wParam,
                                      intptr_t lParam) {
    system.send(window, message, wParam, lParam);
}

bool LayerWindowMessages::peekMessage(WindowHandle window, WindowMessage& out) {
    Message next;
    if (!system.take(window, next))
        return false;
    out = {next.window, next.message, next.wParam, next.lParam};
    // Reached only when a new message was taken; a payload still waiting from an earlier one is
    // dropped here.
    taken.clear();
    // The fields were copied to out first, because next is moved from here.
    if (next.payload)
        taken.push_back(std::move(next));
    return true;
}

void LayerWindowMessages::dispatchMessage(const WindowMessage& message) {
    // Only the GUI thread runs handlers; a thread without windows has nothing to deliver.
    if (!system.isGuiThread())
        return;
    Message delivered{message.window, message.message, message.wParam, message.lParam, nullptr};
    // The caller hands back only the four fields, so all of them must match to find the payload; a
    // message changed in between is delivered without it.
    for (auto it = taken.begin(); it != taken.end(); ++it)
        if (it->window == message.window && it->message == message.message && it->wParam == message.wParam &&
            it->lParam == message.lParam) {
            delivered.payload = std::move(it->payload);
            taken.erase(it);
            break;
        }
    system.dispatch(delivered);
}

std::vector<WindowHandle> LayerWindowMessages::findWindows(const std::string& title) {
    const std::vector<platform::ui::WindowId> found = system.findWindows(title);
    return {found.begin(), found.end()};
}
