/*
 * Shows loading steps that another thread reports. setProgress packs a position and a text into a
 * posted message, and onMessage applies them to the controls on the window's side. The two sides
 * share just two atomics, the active flag and the window handle.
 */
#include "app/dialogs/DlgLoadConfigProgress.h"

#include "app/dialogs/ProgressWindowTemplate.h"
#include "platform/ui/WindowSystem.h"

#include <memory>

using namespace platform::ui;

namespace {

// Owns a copy of the text, so the reporting thread may reuse its string as soon as setProgress
// returns.
struct StepText : MessagePayload {
    explicit StepText(std::string text) : text(std::move(text)) {}
    std::string text;
};

DialogTemplate progressTemplate() {
    return ProgressWindowTemplate::make(DlgLoadConfigProgress::kTemplateId, "Ambrel loading configuration...",
                                        "Loading");
}

} // namespace

DlgLoadConfigProgress::DlgLoadConfigProgress(WindowSystem& system, WindowId parent)
    : Dialog(system, progressTemplate(), parent) {}

// The number is used directly as a bar position in the range 0 to kRangeMax (70), so 35 fills half
// the bar and 70 all of it.
void DlgLoadConfigProgress::setProgress(int percent, const std::string& text) {
    if (!active.load())
        return;
    // Refused (and freed) when the window is gone or the queue is full: a step may be lost.
    windowSystem().post(handle.load(), kStepMessage, static_cast<uintptr_t>(percent), 0,
                        std::make_unique<StepText>(text));
}

void DlgLoadConfigProgress::reset() {
    // Must come before setProgress, which drops steps while the flag is false.
    active.store(true);
    setProgress(0, "");
}

void DlgLoadConfigProgress::onInitDialog() {
    setRange(kProgress, 0, kRangeMax);
    // Stored before the flag, so a thread that sees active set by the next line also finds a
    // usable handle.
    handle.store(windowId());
    active.store(true);
}

void DlgLoadConfigProgress::onOK() {
    if (!active.load())
        endDialog(IDOK);
}

intptr_t DlgLoadConfigProgress::onMessage(Message& message) {
    if (message.message != kStepMessage)
        return 0;
    // A step posted before deactivate never lands once closing may have begun.
    auto* step = dynamic_cast<StepText*>(message.payload.get());
    // The cast yields null for a missing or foreign payload, which is then ignored. The message
    // keeps ownership of the step.
    if (active.load() && step != nullptr) {
        setText(kStep, step->text);
        setPosition(kProgress, static_cast<int>(message.wParam));
    }
    return 0;
}
