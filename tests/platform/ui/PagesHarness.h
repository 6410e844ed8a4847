#pragma once

// A window with a tab control whose pages are child dialogs, as the program's preferences window
// has, for the layer's tests of both back-ends.
#include "UiHarness.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

namespace pagestest {

using namespace platform::ui;
using uitest::pageTemplate;

constexpr int kTabs = 1019;
constexpr int kPageEdit = 1044;
constexpr int kPageButton = 1045;
constexpr int kPageCombo = 1022;
constexpr int kPageSlider = 1025;

inline DialogTemplate pageWithControls(int templateId) {
    const uint32_t upright = style::kVertical | style::kAutoTicks | style::kToolTips;
    return pageTemplate(templateId, {{ControlKind::Edit, kPageEdit, "", {10, 10, 100, 12}, 0},
                                     {ControlKind::Button, kPageButton, "View", {10, 30, 50, 14}, 0},
                                     {ControlKind::ComboBox, kPageCombo, "", {10, 50, 120, 60}, 0},
                                     {ControlKind::Slider, kPageSlider, "", {180, 10, 20, 80}, upright}});
}

// A page: a child dialog without caption that records its own notifications and slider moves;
// its slider's tool tip names the position.
class Page : public Dialog {
public:
    Page(WindowSystem& system, int templateId) : Dialog(system, pageWithControls(templateId)) {}
    std::vector<std::pair<int, uint16_t>> notifications;
    std::vector<std::pair<uint16_t, int>> scrolls; // code, position

protected:
    void onInitDialog() override { setRange(kPageSlider, 0, 5); }
    void onCommand(int controlId, uint16_t code) override { notifications.emplace_back(controlId, code); }
    void onVScroll(int controlId, uint16_t code, int position) override {
        if (controlId == kPageSlider)
            scrolls.emplace_back(code, position);
    }
    std::string onToolTipText(int controlId) override { return "level " + Dialog::onToolTipText(controlId); }
};

// A window with a tab control holding one page per tab, switched on the tab's notification as the
// program's preferences window does; it may refuse to leave a tab.
class Host : public Dialog {
public:
    explicit Host(WindowSystem& system)
        : Dialog(system, DialogTemplate{223,
                                        "Ambrel Preferences",
                                        239,
                                        210,
                                        false,
                                        {{ControlKind::TabControl, kTabs, "", {7, 7, 225, 179}, 0},
                                         {ControlKind::Button, IDOK, "OK", {128, 189, 50, 14}, 0},
                                         {ControlKind::Button, IDCANCEL, "Cancel", {182, 189, 50, 14}, 0}}}) {
        for (int id : {224, 225, 227})
            pages.push_back(std::make_unique<Page>(system, id));
    }

    std::vector<std::unique_ptr<Page>> pages;
    std::vector<uint16_t> tabNotices;
    bool refuseLeaving = false;
    int current = 0;

    void showPage(int index) {
        pages[static_cast<size_t>(current)]->showWindow(false);
        current = index;
        pages[static_cast<size_t>(index)]->moveWindow(adjustRect(kTabs));
        pages[static_cast<size_t>(index)]->showWindow(true);
    }

protected:
    void onInitDialog() override {
        for (const char* text : {"General", "Trusted Commands", "Diagnostic"})
            insertTab(kTabs, static_cast<int>(items(kTabs).size()), text);
        for (auto& page : pages) {
            ASSERT_TRUE(page->createChild(*this, kTabs));
            page->showWindow(false);
        }
        showPage(0);
    }
    bool onNotify(int controlId, uint16_t code) override {
        if (controlId == kTabs)
            tabNotices.push_back(code);
        return code == notification::kTabChanging && refuseLeaving;
    }
    void onCommand(int controlId, uint16_t code) override {
        if (controlId == kTabs)
            tabNotices.push_back(code);
        if (controlId == kTabs && code == notification::kTabChanged && selection(kTabs) >= 0)
            showPage(selection(kTabs));
        Dialog::onCommand(controlId, code);
    }
};

} // namespace pagestest
