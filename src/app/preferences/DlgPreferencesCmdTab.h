#pragma once

#include "platform/ui/Dialog.h"

#include <list>
#include <string>

// The Trusted Commands page (225): the trusted command lines, one row each, and Delete. Deleted
// rows go at once from the view and from the store only when the window's OK applies them.
class DlgPreferencesCmdTab : public platform::ui::Dialog {
public:
    static constexpr int kTemplateId = 225;
    static constexpr int kList = 1012;
    static constexpr int kDelete = 1015;

    explicit DlgPreferencesCmdTab(platform::ui::WindowSystem& system);

    // One row per command, in list order; pending removals are dropped (the view starts anew).
    void showCommands(const std::list<std::string>& commands);
    // The stored trusted commands.
    void loadSettings();
    // Removes the pending commands from the store.
    void applyRemovals();
    // Cancel: the removals are forgotten.
    void dropRemovals() { pendingRemovals.clear(); }
    const std::list<std::string>& removals() const { return pendingRemovals; }

protected:
    void onInitDialog() override;
    void onCommand(int controlId, uint16_t code) override;
    void onOK() override {}
    void onCancel() override {}

private:
    void updateDelete();
    void OnBnClickedDelete();

    std::list<std::string> pendingRemovals;
};
