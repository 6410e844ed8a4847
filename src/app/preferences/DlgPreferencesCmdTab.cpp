/*
 * Lists the trusted commands and lets the user delete rows, holding each deletion back until OK.
 * Delete moves commands from the view into pendingRemovals, and applyRemovals takes them out of
 * the store. Filling the list anew or cancelling empties that queue, leaving the store as it was.
 */
#include "app/preferences/DlgPreferencesCmdTab.h"

#include "app/preferences/PreferencePages.h"
#include "session/stores/TrustedCommands.h"

#include <vector>

using namespace platform::ui;

namespace {

DialogTemplate commandsTemplate() {
    using Page = DlgPreferencesCmdTab;
    return preferences::pageTemplate(
        Page::kTemplateId, {
                               {ControlKind::ListView, Page::kList, "", {7, 7, 208, 128}, 0},
                               {ControlKind::Button, Page::kDelete, "Delete", {165, 142, 50, 14}, 0},
                           });
}

} // namespace

DlgPreferencesCmdTab::DlgPreferencesCmdTab(WindowSystem& system) : Dialog(system, commandsTemplate()) {}

void DlgPreferencesCmdTab::onInitDialog() {
    setColumns(kList, {"Command"});
    setListStyle(kList, style::kFullRowSelect);
    updateDelete();
}

void DlgPreferencesCmdTab::showCommands(const std::list<std::string>& commands) {
    pendingRemovals.clear();
    clearRows(kList);
    for (const std::string& command : commands)
        addRow(kList, {command});
    // The refilled list has no selected row, so Delete must be disabled again.
    updateDelete();
}

void DlgPreferencesCmdTab::loadSettings() {
    std::vector<std::string> stored;
    getTrustedCommands(stored);
    showCommands(std::list<std::string>(stored.begin(), stored.end()));
}

void DlgPreferencesCmdTab::applyRemovals() {
    // Each command leaves the queue once it has been removed, so a second OK does not repeat it.
    while (!pendingRemovals.empty()) {
        removeTrustedCommand(pendingRemovals.front());
        pendingRemovals.pop_front();
    }
}

void DlgPreferencesCmdTab::updateDelete() {
    enable(kDelete, !selectedRows(kList).empty());
}

void DlgPreferencesCmdTab::onCommand(int controlId, uint16_t code) {
    if (controlId == kList && code == notification::kItemChanged)
        updateDelete();
    else if (controlId == kDelete && code == notification::kClicked)
        OnBnClickedDelete();
    else
        Dialog::onCommand(controlId, code);
}

void DlgPreferencesCmdTab::OnBnClickedDelete() {
    // The selection is read again after each deletion, because the rows below move up. With rows 1
    // and 3 selected, deleting row 1 turns row 3 into row 2.
    for (std::vector<int> selected = selectedRows(kList); !selected.empty(); selected = selectedRows(kList)) {
        const std::string command = rows(kList)[static_cast<size_t>(selected.front())].at(0);
        // An empty row vanishes from the view without queuing a removal.
        if (!command.empty())
            pendingRemovals.push_back(command);
        deleteRow(kList, selected.front());
    }
    updateDelete();
}
