/*
 * Opens the back-end's viewer as a modal call: finish is handed to the viewer, and calling it
 * releases the waiting caller.
 */
#include "platform/ui/TextViewer.h"

#include "platform/ui/Backend.h"
#include "platform/ui/WindowSystem.h"

namespace platform::ui {

void showText(WindowSystem& system, WindowId parent, const std::string& title, const std::string& text) {
    system.runModal([&](std::function<void()> finish) {
        system.backend().openTextViewer(parent, title, text, std::move(finish));
    });
}

} // namespace platform::ui
