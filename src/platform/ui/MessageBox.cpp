/*
 * Turns the back-end's asynchronous answer into a plain return value by waiting in runModal.
 */
#include "platform/ui/MessageBox.h"

#include "platform/ui/Backend.h"
#include "platform/ui/WindowSystem.h"

namespace platform::ui {

int messageBox(WindowSystem& system, WindowId parent, const std::string& text, const std::string& caption,
               uint32_t flags) {
    const MessageBoxRequest request{parent, text, caption, flags};
    // Remains the answer if runModal returns without the callback having run.
    int result = request.cancelResult();
    system.runModal([&](std::function<void()> finish) {
        system.backend().openMessageBox(request, [&result, finish](int chosen) {
            // Stored before finish, which releases the caller that reads it.
            result = chosen;
            finish();
        });
    });
    return result;
}

} // namespace platform::ui
