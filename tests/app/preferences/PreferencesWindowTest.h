#pragma once

#include "app/dialogs/DlgAlert.h"
#include "app/preferences/DlgPreferenceDiagnosticTab.h"
#include "app/preferences/DlgPreferences.h"
#include "app/preferences/DlgPreferencesCmdTab.h"
#include "app/preferences/DlgPreferencesGeneralTab.h"
#include "app/preferences/DlgPreferencesSyncSettinsTab.h"
#include "app/settings/PrivateDesktopHome.h"
#include "app/support/HeadlessDialogTest.h"

#include <list>
#include <memory>
#include <string>
#include <vector>

// The preferences window on the headless back-end in a private home: its pages as the user
// reaches them (tabs chosen), its services played by the test. Alerts are read and closed.
class PreferencesWindowTest : public HeadlessDialogTest {
protected:
    void SetUp() override {
        backend.answerDialogs([this](platform::ui::Dialog& dialog) {
            if (dialog.templateId() == DlgAlert::kTemplateId) {
                alerts.push_back(static_cast<DlgAlert&>(dialog).message());
                alertIcons.push_back(dialog.control(DlgAlert::kIcon)->iconId);
            }
            return Answer::Done;
        });
        made.accessPoints = [this](std::list<std::string>& out) { out = accessPoints; };
        made.programPath = "/usr/bin/ambrel";
        made.admin = true;
        made.autoSync = [this] { ++autoSyncs; };
    }
    void TearDown() override { window.reset(); }

    void open() {
        if (!window)
            window = std::make_unique<DlgPreferences>(system, made);
        window->showPreferences();
    }
    // Chooses the tab as the user would; false when it could not be chosen.
    bool chooseTab(int index) { return window->userSelects(PreferenceTabCtrl::kControlId, index); }
    DlgPreferencesGeneralTab& general() { return window->tabs().general(); }
    DlgPreferencesCmdTab& commands() { return window->tabs().commands(); }
    DlgPreferenceDiagnosticTab& diagnostic() { return window->tabs().diagnostic(); }
    DlgPreferencesSyncSettinsTab& sync() { return window->tabs().synchronization(); }
    std::vector<std::string> messages() const {
        std::vector<std::string> texts;
        for (const auto& box : backend.messageBoxes())
            texts.push_back(box.request.text);
        return texts;
    }

    PrivateDesktopHome desktop;
    PreferencesServices made;
    std::list<std::string> accessPoints;
    std::unique_ptr<DlgPreferences> window;
    std::vector<std::string> alerts;
    std::vector<int> alertIcons;
    int autoSyncs = 0;
};
