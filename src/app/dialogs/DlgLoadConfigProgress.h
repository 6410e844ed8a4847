#pragma once

#include "app/api/dialogs/LoadProgressView.h"
#include "app/dialogs/ProgressWindowTemplate.h"
#include "platform/ui/Dialog.h"

#include <atomic>
#include <string>

// The progress window of a configuration load (dialog 231). Its DoModal runs on a thread of the
// loader's own while the loading thread reports steps: those reach the window as posted messages,
// so the loading thread never blocks on the window and a step for a window already gone is
// dropped. While active, Enter, Escape and the close box leave it open; after deactivate the
// next IDOK closes it.
class DlgLoadConfigProgress : public platform::ui::Dialog, public LoadProgressView {
public:
    static constexpr int kTemplateId = 231;
    static constexpr int kGroup = ProgressWindowTemplate::kGroup;
    static constexpr int kProgress = ProgressWindowTemplate::kProgress;
    static constexpr int kStep = ProgressWindowTemplate::kText;
    static constexpr int kRangeMax = 70;
    // Carries one step to the window: wParam the position, the payload its text.
    static constexpr uint32_t kStepMessage = platform::ui::message::kApp + 1;

    DlgLoadConfigProgress(platform::ui::WindowSystem& system, platform::ui::WindowId parent);

    int DoModal() override { return Dialog::DoModal(); }
    void setProgress(int percent, const std::string& text) override;
    bool isActive() override { return active.load(); }
    void deactivate() override { active.store(false); }
    void reset() override;
    WindowHandle getWindowHandle() override { return handle.load(); }

protected:
    void onInitDialog() override;
    void onOK() override;
    void onCancel() override {}
    intptr_t onMessage(platform::ui::Message& message) override;

private:
    std::atomic<bool> active{false};
    // Read by the loading thread; the dialog's own window number changes on the GUI thread.
    std::atomic<platform::ui::WindowId> handle{0};
};
