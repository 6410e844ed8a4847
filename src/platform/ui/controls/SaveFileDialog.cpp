/*
 * Turns the back-end's callback-style file chooser into a blocking call and completes the path it
 * delivers.
 */
#include "platform/ui/controls/SaveFileDialog.h"

#include "platform/ui/Backend.h"
#include "platform/ui/WindowSystem.h"

namespace platform::ui {

std::optional<std::string> getSaveFileName(WindowSystem& system, const SaveFileRequest& request) {
    std::optional<std::string> chosen;
    system.runModal([&](std::function<void()> finish) {
        system.backend().openSaveFile(request, [&chosen, finish](std::optional<std::string> path) {
            // An empty path counts as a cancel, so completed() below is never handed one.
            if (path && !path->empty())
                chosen = std::move(path);
            finish();
        });
    });
    if (!chosen)
        return std::nullopt;
    return request.completed(*chosen);
}

} // namespace platform::ui
