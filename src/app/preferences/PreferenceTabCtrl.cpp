/*
 * Builds the tabs of the preferences window and switches between the pages behind them. The page
 * objects are made in the constructor, but createPages must run before any switch, since it sets
 * the owner that the other calls test for. A choice of the user arrives through onSelectionChanged
 * and a switch from code through selectTab; both end in showPage, which keeps the current index in
 * step with the visible page.
 */
#include "app/preferences/PreferenceTabCtrl.h"

#include "app/preferences/DlgPreferenceDiagnosticTab.h"
#include "app/preferences/DlgPreferencesCmdTab.h"
#include "app/preferences/DlgPreferencesGeneralTab.h"
#include "app/preferences/DlgPreferencesSyncSettinsTab.h"
#include "platform/ui/Dialog.h"

using namespace platform::ui;

namespace {

// String ids by tab index: the order must follow the page constants, as createPages pairs text and
// page by position.
constexpr unsigned kTabTexts[PreferenceTabCtrl::kPageCount] = {48065, 48066, 48067, 48160};

} // namespace

PreferenceTabCtrl::PreferenceTabCtrl(WindowSystem& system, const PreferencesServices& services)
    : generalPage(std::make_unique<DlgPreferencesGeneralTab>(system, services)),
      commandsPage(std::make_unique<DlgPreferencesCmdTab>(system)),
      diagnosticPage(std::make_unique<DlgPreferenceDiagnosticTab>(system)),
      syncPage(std::make_unique<DlgPreferencesSyncSettinsTab>(system, services)) {}

// The pages' windows end with the owner's; a page object outliving its window is harmless.
PreferenceTabCtrl::~PreferenceTabCtrl() = default;

Dialog& PreferenceTabCtrl::page(int index) {
    switch (index) {
    case kTrustedCommands:
        return *commandsPage;
    case kDiagnostic:
        return *diagnosticPage;
    case kSynchronization:
        return *syncPage;
    // General and any unknown index end here, so the returned reference is valid for every index.
    default:
        return *generalPage;
    }
}

void PreferenceTabCtrl::createPages(Dialog& dialog) {
    owner = &dialog;
    owner->clearItems(kControlId);
    for (int index = 0; index < kPageCount; ++index)
        owner->insertTab(kControlId, index, Dialog::loadString(kTabTexts[index]));
    for (int index = 0; index < kPageCount; ++index) {
        Dialog& made = page(index);
        made.createChild(*owner, kControlId);
        made.showWindow(false);
    }
    current = kGeneral;
    selectTab(kGeneral);
}

void PreferenceTabCtrl::showPage(int index) {
    if (owner == nullptr || index < 0 || index >= kPageCount)
        return;
    // Hidden before current changes; afterwards the old page could no longer be found.
    page(current).showWindow(false);
    current = index;
    Dialog& shown = page(current);
    // Placed anew at each show, so the page fits the control's present area.
    shown.moveWindow(owner->adjustRect(kControlId));
    shown.showWindow(true);
}

void PreferenceTabCtrl::selectTab(int index) {
    if (owner == nullptr)
        return;
    owner->select(kControlId, index);
    showPage(index);
}

void PreferenceTabCtrl::onSelectionChanged() {
    if (owner != nullptr && owner->selection(kControlId) >= 0)
        showPage(owner->selection(kControlId));
}
