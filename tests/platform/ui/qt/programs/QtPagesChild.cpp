// A window with tabs and child pages on the display DISPLAY names, for the test on a real X server.
// Once shown it prints where its tabs, combo box and OK button are ("at NAME X Y", in the
// window's pixels) and "ready"; OK prints what the user did ("tab T slider P ends E combo TEXT
// edits N") and ends with 1. Nobody answering within 60 s ends it with 99.
#include "platform/ui/Dialog.h"
#include "platform/ui/WindowSystem.h"
#include "platform/ui/controls/TrackBar.h"
#include "platform/ui/qt/QtBackend.h"
#include "platform/ui/qt/QtDialogView.h"
#include "platform/ui/qt/QtTabControl.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <vector>

using namespace platform::ui;

namespace {

constexpr int kAnswerWithinMs = 60000;
// The controls' ids, as the program's preferences window numbers them.
enum : int { kTabs = 1019, kServer = 1022, kLevel = 1025 };

class Page : public Dialog {
public:
    Page(WindowSystem& system, int templateId, ControlTemplate control)
        : Dialog(system, DialogTemplate{templateId, "", 222, 163, false, {control}}) {}

    int edits = 0;
    int ends = 0;

protected:
    void onInitDialog() override { setRange(kLevel, 0, 5); }
    void onCommand(int controlId, uint16_t code) override {
        if (controlId == kServer && code == notification::kComboEditChanged)
            ++edits;
    }
    void onVScroll(int controlId, uint16_t code, int) override {
        if (controlId == kLevel && code == trackbar::kEndTrack)
            ++ends;
    }
};

class PagesWindow : public Dialog {
public:
    PagesWindow(WindowSystem& system, QtBackend& backend, const char* title)
        : Dialog(system,
                 DialogTemplate{223,
                                title,
                                239,
                                210,
                                true,
                                {{ControlKind::TabControl, kTabs, "", {7, 7, 225, 179}, 0},
                                 {ControlKind::Button, IDOK, "OK", {128, 189, 50, 14}, style::kDefaultButton},
                                 {ControlKind::Button, IDCANCEL, "Cancel", {182, 189, 50, 14}, 0}}}),
          backend(backend) {
        pages.push_back(std::make_unique<Page>(
            system, 224, ControlTemplate{ControlKind::ComboBox, kServer, "", {10, 10, 150, 60}, 0}));
        pages.push_back(std::make_unique<Page>(
            system, 225, ControlTemplate{ControlKind::Static, -1, "Commands", {10, 10, 100, 8}, 0}));
        pages.push_back(
            std::make_unique<Page>(system, 227,
                                   ControlTemplate{ControlKind::Slider,
                                                   kLevel,
                                                   "",
                                                   {100, 10, 20, 100},
                                                   style::kVertical | style::kAutoTicks | style::kToolTips}));
    }

protected:
    void onInitDialog() override {
        for (const char* text : {"General", "Trusted Commands", "Diagnostic"})
            insertTab(kTabs, static_cast<int>(items(kTabs).size()), text);
        for (auto& page : pages) {
            page->createChild(*this, kTabs);
            page->moveWindow(adjustRect(kTabs));
            page->showWindow(false);
        }
        select(kTabs, 0);
        pages[0]->showWindow(true);
        windowSystem().postTask([this] { tell(); });
    }
    void onCommand(int controlId, uint16_t code) override {
        if (controlId == kTabs && code == notification::kTabChanged) {
            for (size_t i = 0; i < pages.size(); ++i)
                pages[i]->showWindow(static_cast<int>(i) == selection(kTabs));
            // The slider takes the keys once its page shows.
            if (selection(kTabs) == 2)
                pages[2]->setFocus(kLevel);
        }
        Dialog::onCommand(controlId, code);
    }
    void onOK() override {
        std::printf("tab %d slider %d ends %d combo %s edits %d\n", selection(kTabs),
                    pages[2]->position(kLevel), pages[2]->ends, pages[0]->text(kServer).c_str(),
                    pages[0]->edits);
        endDialog(IDOK);
    }

private:
    void at(const char* name, QWidget* widget, QPoint point) {
        const QPoint inWindow = widget->mapTo(backend.view(windowId()), point);
        std::printf("at %s %d %d\n", name, inWindow.x(), inWindow.y());
    }
    void tell() {
        auto* tabs = dynamic_cast<QtTabControl*>(backend.view(windowId())->widget(kTabs));
        for (int tab = 0; tab < 3; ++tab)
            at(("tab" + std::to_string(tab)).c_str(), &tabs->bar(), tabs->bar().tabRect(tab).center());
        QWidget* combo = backend.view(pages[0]->windowId())->widget(kServer);
        at("combo", combo, combo->rect().center());
        std::printf("ready\n");
        std::fflush(stdout);
    }

    QtBackend& backend;
    std::vector<std::unique_ptr<Page>> pages;
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: qt_pages_child TITLE\n");
        return 64;
    }
    QApplication application(argc, argv);
    QtBackend backend;
    WindowSystem system(backend);
    PagesWindow window(system, backend, argv[1]);
    QTimer::singleShot(kAnswerWithinMs, [&window] { window.endDialog(99); });
    const int status = window.DoModal();
    std::fflush(stdout); // before the sanitizers' checks at exit, which end without flushing
    return status;
}
