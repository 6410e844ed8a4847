#include "platform/ui/BackendChoice.h"

#include "platform/system/EscapedText.h"
#include "platform/ui/Backend.h"
#include "platform/ui/ControlState.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/UiLog.h"
#include "platform/ui/headless/AnswersFile.h"
#include "platform/ui/headless/HeadlessBackend.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace platform::ui {

namespace {

bool isSet(const char* value) {
    return value != nullptr && value[0] != '\0';
}

// A window without a button asks nothing (a load's progress window): it stays until its owner
// closes it, as it would on a desktop, and is not told.
bool asksSomething(const Dialog& dialog) {
    return std::any_of(dialog.controls().begin(), dialog.controls().end(),
                       [](const ControlState& control) { return control.kind == ControlKind::Button; });
}

// What a dialog says: its texts and read-only edits (an alert's message), on one line.
std::string shownText(const Dialog& dialog) {
    std::string text;
    for (const ControlState& control : dialog.controls()) {
        const bool says = control.kind == ControlKind::Static ||
                          (control.kind == ControlKind::Edit && control.has(style::kReadOnly));
        if (!says || !control.visible || control.text.empty())
            continue;
        if (!text.empty())
            text += ' ';
        text += control.text;
    }
    return text;
}

// Nobody can answer a prompt here: each one cancelled says where the user started the program
// what it said, so that an end without a word is not all he sees.
void cancelPromptsAloud(HeadlessBackend& headless, std::FILE* notices) {
    auto told = std::make_shared<std::atomic<bool>>(false);
    auto tell = [told, notices](const std::string& caption, std::string text) {
        if (!told->exchange(true))
            std::fprintf(notices, "Running without windows and without an answers file (AMBREL_UI_ANSWERS): "
                                  "prompts are cancelled\n");
        std::replace_if(
            text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
        // An Access Point's texts reach the terminal: none of their escape sequences may act there.
        std::fprintf(notices, "Cancelled \"%s\"%s%s\n", escaped(caption).c_str(), text.empty() ? "" : ": ",
                     escaped(text).c_str());
    };
    headless.answerDialogs([tell](Dialog& dialog) {
        if (!asksSomething(dialog))
            return HeadlessBackend::Answer::KeepOpen;
        tell(dialog.title(), shownText(dialog));
        return HeadlessBackend::Answer::Done;
    });
    headless.answerMessageBoxes([tell](const MessageBoxRequest& request) {
        tell(request.caption, request.text);
        return request.cancelResult();
    });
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

std::unique_ptr<Backend> makeBackend(const BackendFactory& qtFactory, std::FILE* notices) {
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
        if (answers) {
            headless->useAnswers(std::move(*answers));
            return headless;
        }
        uiLog(1, "Scripted answers not used: " + error);
        std::fprintf(notices, "AMBREL_UI_ANSWERS=%s is not used: %s\n", path, error.c_str());
    }
    cancelPromptsAloud(*headless, notices);
    return headless;
}

} // namespace platform::ui
