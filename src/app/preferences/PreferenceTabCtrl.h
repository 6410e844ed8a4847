#pragma once

#include "app/preferences/PreferencesServices.h"

#include <memory>

namespace platform::ui {
class Dialog;
class WindowSystem;
} // namespace platform::ui

class DlgPreferenceDiagnosticTab;
class DlgPreferencesCmdTab;
class DlgPreferencesGeneralTab;
class DlgPreferencesSyncSettinsTab;

// The tab control of the preferences window (1019) and its four pages, in tab order: General,
// Trusted Commands, Diagnostic, Synchronization. The pages exist from construction (without a
// window); createPages gives them their windows inside the control.
class PreferenceTabCtrl {
public:
    static constexpr int kControlId = 1019;
    static constexpr int kGeneral = 0;
    static constexpr int kTrustedCommands = 1;
    static constexpr int kDiagnostic = 2;
    static constexpr int kSynchronization = 3;
    static constexpr int kPageCount = 4;

    PreferenceTabCtrl(platform::ui::WindowSystem& system, const PreferencesServices& services);
    ~PreferenceTabCtrl();

    // The tabs and the pages' windows in the owner's tab control; page 0 shown.
    void createPages(platform::ui::Dialog& owner);
    // Hides the current page and shows the page of index; any other index keeps the current one.
    void showPage(int index);
    // Selects the tab of index and shows its page, as a choice of the user would.
    void selectTab(int index);
    // The tab the user chose: its page (none selected: nothing).
    void onSelectionChanged();
    int currentPage() const { return current; }
    platform::ui::Dialog& page(int index);

    DlgPreferencesGeneralTab& general() { return *generalPage; }
    DlgPreferencesCmdTab& commands() { return *commandsPage; }
    DlgPreferenceDiagnosticTab& diagnostic() { return *diagnosticPage; }
    DlgPreferencesSyncSettinsTab& synchronization() { return *syncPage; }

private:
    std::unique_ptr<DlgPreferencesGeneralTab> generalPage;
    std::unique_ptr<DlgPreferencesCmdTab> commandsPage;
    std::unique_ptr<DlgPreferenceDiagnosticTab> diagnosticPage;
    std::unique_ptr<DlgPreferencesSyncSettinsTab> syncPage;
    platform::ui::Dialog* owner = nullptr;
    int current = kGeneral;
};
