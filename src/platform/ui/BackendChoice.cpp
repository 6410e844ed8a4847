#include "platform/ui/BackendChoice.h"

#include "platform/ui/Backend.h"
#include "platform/ui/UiLog.h"
#include "platform/ui/headless/AnswersFile.h"
#include "platform/ui/headless/HeadlessBackend.h"

#include <cstdlib>
#include <cstring>

namespace platform::ui {

namespace {

bool isSet(const char* value) {
    return value != nullptr && value[0] != '\0';
}

} // namespace

BackendKind chooseBackendKind(const char* forced, const char* display, const char* wayland) {
    if (isSet(forced)) {
        if (std::strcmp(forced, "qt") == 0)
            return BackendKind::Qt;
        if (std::strcmp(forced, "headless") == 0)
            return BackendKind::Headless;
        uiLog(2, std::string("AMBREL_UI=") + forced + " is neither qt nor headless; ignored");
    }
    return isSet(display) || isSet(wayland) ? BackendKind::Qt : BackendKind::Headless;
}

BackendKind chooseBackendKind() {
    return chooseBackendKind(std::getenv("AMBREL_UI"), std::getenv("DISPLAY"),
                             std::getenv("WAYLAND_DISPLAY"));
}

std::unique_ptr<Backend> makeBackend(const BackendFactory& qtFactory) {
    if (chooseBackendKind() == BackendKind::Qt) {
        if (qtFactory) {
            if (std::unique_ptr<Backend> qt = qtFactory())
                return qt;
            uiLog(2, "The Qt back-end could not start; running without windows");
        } else {
            uiLog(2, "This program has no Qt back-end; running without windows");
        }
    }
    auto headless = std::make_unique<HeadlessBackend>();
    const char* path = std::getenv("AMBREL_UI_ANSWERS");
    if (isSet(path)) {
        std::string error;
        std::optional<AnswersFile> answers = AnswersFile::load(path, error);
        if (answers)
            headless->useAnswers(std::move(*answers));
        else
            uiLog(1, "Scripted answers not used: " + error);
    }
    return headless;
}

} // namespace platform::ui
