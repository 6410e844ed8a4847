// test-label: unit
#include "platform/ui/PagesHarness.h"
#include "support/QtHarness.h"

#include "platform/ui/controls/SaveFileDialog.h"
#include "platform/ui/controls/TabLayout.h"
#include "platform/ui/controls/TrackBar.h"
#include "platform/ui/qt/QtSaveFileDialog.h"
#include "platform/ui/qt/QtSlider.h"
#include "platform/ui/qt/QtTabControl.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QHelpEvent>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using namespace qttest;
using namespace pagestest;

// Drives the Qt tab control, slider, combo box and save dialog with simulated input and compares
// what the widgets show with what the platform layer reports. The first fixture builds a host
// window with child pages for each test; its checks read both the Qt widget, looked up by control
// id, and the selection, position or notices recorded by the host or page. Changes made by the
// program must stay silent, while those made by mouse or keyboard must be reported in a fixed
// order. The save dialog blocks its caller, so its fixture posts the answering step before opening
// it.
class QtPagesTest : public ::testing::Test, public QtHarness {
protected:
    void SetUp() override {
        ASSERT_TRUE(host.create());
        host.select(kTabs, 0);
        tabs = dynamic_cast<QtTabControl*>(view(host).widget(kTabs));
        // A fatal failure in SetUp keeps the test body from running, so the tests use tabs without
        // checking it again.
        ASSERT_NE(tabs, nullptr);
    }
    QtDialogView& pageView(size_t index) { return view(*host.pages[index]); }
    QtSlider* slider(const Page& page) { return dynamic_cast<QtSlider*>(view(page).widget(kPageSlider)); }
    // The click lands in the middle of the tab's own rectangle, in the bar's coordinates, so it
    // takes the same path as a user's click.
    void clickTab(int index) {
        QTest::mouseClick(&tabs->bar(), Qt::LeftButton, {}, tabs->bar().tabRect(index).center());
    }

    // The system comes from the QtHarness base, which is constructed before this member and
    // destroyed after it.
    Host host{system};
    QtTabControl* tabs = nullptr;
};

TEST_F(QtPagesTest, PagesAreWidgetsInTheTabControlsDisplayArea) {
    ASSERT_EQ(tabs->bar().count(), 3);
    EXPECT_EQ(tabs->bar().tabText(1), "Trusted Commands");
    EXPECT_EQ(tabs->bar().currentIndex(), 0);
    QtDialogView& first = pageView(0);
    EXPECT_EQ(first.parentWidget(), tabs);
    EXPECT_FALSE(first.isWindow());
    // The layer gives the display area in dialog units, so each value is converted on its own axis
    // before it is compared with Qt's pixels.
    const Rect area = host.adjustRect(kTabs);
    const DialogUnits& units = backend.units();
    EXPECT_EQ(first.geometry(), QRect(units.toPixelsX(area.x), units.toPixelsY(area.y),
                                      units.toPixelsX(area.width), units.toPixelsY(area.height)));
    // The tabs take their row, the pages lie below it.
    EXPECT_LE(tabs->bar().geometry().bottom(), first.geometry().top());
    EXPECT_TRUE(first.isVisible());
    EXPECT_FALSE(pageView(1).isVisible());
}

TEST_F(QtPagesTest, AClickOnATabShowsItsPage) {
    clickTab(2);
    EXPECT_EQ(host.selection(kTabs), 2);
    // The exact list also shows that the selection made in SetUp left no notice behind.
    EXPECT_EQ(host.tabNotices,
              (std::vector<uint16_t>{notification::kTabChanging, notification::kTabChanged}));
    EXPECT_FALSE(pageView(0).isVisible());
    EXPECT_TRUE(pageView(2).isVisible());
    // The program's choice shows on the bar without a notice.
    host.tabNotices.clear();
    host.select(kTabs, 1);
    EXPECT_EQ(tabs->bar().currentIndex(), 1);
    EXPECT_TRUE(host.tabNotices.empty());
}

TEST_F(QtPagesTest, TabsTooWideForTheRowShrinkTheirFontRatherThanScrollOutOfSight) {
    QtTabControl control(nullptr);
    control.setRowHeight(24);
    control.setTabs({"General", "Trusted Commands", "Diagnostic", "Synchronization"}, 0);
    // Measured at the usual font, before the resize below can shrink it. For a hint of 400 pixels
    // the control becomes 360 wide, so the labels fit only in a smaller font.
    const int wide = control.bar().sizeHint().width();
    control.show();
    control.resize(wide * 9 / 10, 200);
    EXPECT_LE(control.bar().sizeHint().width(), control.width());
    EXPECT_LT(control.bar().font().pointSizeF(), control.font().pointSizeF());
    control.resize(wide + 10, 200);
    EXPECT_EQ(control.bar().font().pointSizeF(), control.font().pointSizeF()) << "room again: the usual font";
}

TEST_F(QtPagesTest, ARefusedTabClickLeavesTheBarOnTheCurrentTab) {
    host.refuseLeaving = true;
    clickTab(1);
    EXPECT_EQ(host.selection(kTabs), 0);
    // QTabBar moves its own current tab on a click, so a refusal has to put the bar back;
    // otherwise it would mark tab 1 above page 0.
    EXPECT_EQ(tabs->bar().currentIndex(), 0);
    EXPECT_TRUE(pageView(0).isVisible());
}

TEST_F(QtPagesTest, TheEscapeKeyInAPageCancelsTheWindowAroundIt) {
    // Read while the page is open, because the last check looks up the view by this id after the
    // window has closed.
    const WindowId page = host.pages[0]->windowId();
    QTest::keyClick(view(*host.pages[0]).widget(kPageEdit), Qt::Key_Escape);
    EXPECT_FALSE(host.isOpen());
    EXPECT_FALSE(host.pages[0]->isOpen());
    EXPECT_EQ(backend.view(page), nullptr);
}

TEST_F(QtPagesTest, TheSliderStandsUprightWithItsMinimumOnTop) {
    Page& page = *host.pages[0];
    QtSlider* thumb = slider(page);
    ASSERT_NE(thumb, nullptr);
    EXPECT_EQ(thumb->orientation(), Qt::Vertical);
    // A vertical QSlider has its minimum at the bottom unless its appearance is inverted.
    EXPECT_TRUE(thumb->invertedAppearance());
    EXPECT_EQ(thumb->minimum(), 0);
    EXPECT_EQ(thumb->maximum(), 5);
    EXPECT_NE(thumb->tickPosition(), QSlider::NoTicks);
    page.setPosition(kPageSlider, 4);
    EXPECT_EQ(thumb->value(), 4);
    EXPECT_TRUE(page.scrolls.empty());
}

TEST_F(QtPagesTest, KeysAndDragsMoveTheSliderWithTheirNotices) {
    Page& page = *host.pages[0];
    QtSlider* thumb = slider(page);
    page.setPosition(kPageSlider, 2);
    // Down moves towards the bottom, the larger positions.
    QTest::keyClick(thumb, Qt::Key_Down);
    EXPECT_EQ(page.position(kPageSlider), 3);
    using Scroll = std::pair<uint16_t, int>;
    // One key step from 2 reports the new position 3 and then the end of the movement. The end
    // notice carries 0 whatever the position is.
    EXPECT_EQ(page.scrolls, (std::vector<Scroll>{{trackbar::kThumbPosition, 3}, {trackbar::kEndTrack, 0}}));

    page.scrolls.clear();
    // Stands for holding the thumb: until it is released, each new position is reported as
    // tracking.
    thumb->setSliderDown(true);
    thumb->setSliderPosition(1);
    thumb->setSliderPosition(0);
    // The position already follows the thumb during the drag, before the release reports it as
    // final.
    EXPECT_EQ(page.position(kPageSlider), 0);
    thumb->setSliderDown(false);
    EXPECT_EQ(page.scrolls, (std::vector<Scroll>{{trackbar::kThumbTrack, 1},
                                                 {trackbar::kThumbTrack, 0},
                                                 {trackbar::kThumbPosition, 0},
                                                 {trackbar::kEndTrack, 0}}));
}

TEST_F(QtPagesTest, TheSlidersToolTipIsTheDialogsText) {
    Page& page = *host.pages[0];
    QtSlider* thumb = slider(page);
    page.setPosition(kPageSlider, 5);
    // Sent straight to the slider, so no hover delay is involved and the text can be read as soon
    // as sendEvent returns.
    QHelpEvent ask(QEvent::ToolTip, QPoint(2, 2), thumb->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(thumb, &ask);
    EXPECT_EQ(QToolTip::text(), "level 5");
    // The tooltip belongs to the whole application and would otherwise stay up into the next test.
    QToolTip::hideText();
}

TEST_F(QtPagesTest, TheComboBoxEditReportsTypingAndShowsTheChosenEntry) {
    Page& page = *host.pages[0];
    auto* combo = widget<QComboBox>(page, kPageCombo);
    ASSERT_NE(combo, nullptr);
    ASSERT_TRUE(combo->isEditable());
    page.addItem(kPageCombo, "ap1.example.com");
    page.addItem(kPageCombo, "ap2.example.com");
    page.select(kPageCombo, 0);
    EXPECT_EQ(combo->currentText(), "ap1.example.com");

    combo->lineEdit()->clear();
    QTest::keyClicks(combo->lineEdit(), "gw");
    EXPECT_EQ(page.text(kPageCombo), "gw");
    // Typed text stands for no list entry, even though entry 0 was selected before.
    EXPECT_EQ(page.selection(kPageCombo), -1);
    EXPECT_EQ(combo->lineEdit()->text(), "gw");
    // One notice for each of the two keys. Filling the list, selecting entry 0 and clearing the
    // edit from code add none.
    EXPECT_EQ(page.notifications,
              (std::vector<std::pair<int, uint16_t>>{{kPageCombo, notification::kComboEditChanged},
                                                     {kPageCombo, notification::kComboEditChanged}}));

    page.notifications.clear();
    // The page reports -1 after the typing, but the widget still counts from entry 0, so Down
    // lands on entry 1.
    QTest::keyClick(combo, Qt::Key_Down);
    EXPECT_EQ(page.selection(kPageCombo), 1);
    EXPECT_EQ(page.text(kPageCombo), "ap2.example.com");
    EXPECT_EQ(combo->currentText(), "ap2.example.com");
    // The edit's text changes along with the entry, yet only the selection is reported, not an
    // edit change.
    EXPECT_EQ(page.notifications,
              (std::vector<std::pair<int, uint16_t>>{{kPageCombo, notification::kSelectionChanged}}));

    page.setText(kPageCombo, "set.example.com");
    EXPECT_EQ(combo->currentText(), "set.example.com");
}

class QtSaveFileTest : public ::testing::Test, public QtHarness {
protected:
    // Call this before getSaveFileName, whose modal loop runs the posted task. The step is
    // captured by value because this parameter is gone by then.
    void whenOpen(std::function<void(QtSaveFileDialog&)> step) {
        system.postTask([this, step] {
            auto* chooser = dynamic_cast<QtSaveFileDialog*>(backend.openModalWindow());
            ASSERT_NE(chooser, nullptr);
            step(*chooser);
        });
    }
};

TEST_F(QtSaveFileTest, TheDialogAsksWithTheRequestAndGivesTheChosenPath) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QString title;
    QStringList filters;
    QStringList proposed;
    whenOpen([&](QtSaveFileDialog& chooser) {
        // The title, filters and proposed file are copied before the step sets its own folder and
        // name, which would replace the proposal.
        title = chooser.windowTitle();
        filters = chooser.nameFilters();
        proposed = chooser.selectedFiles();
        chooser.setDirectory(folder.path());
        chooser.selectFile("snapshot");
        // The dialog's own accept, as its Save button calls it.
        static_cast<QDialog&>(chooser).accept();
    });
    const std::optional<std::string> chosen = getSaveFileName(system, snapshotRequest());
    // The step chose "snapshot" without an extension; the dialog adds ".zip".
    EXPECT_EQ(chosen, folder.filePath("snapshot.zip").toStdString());
    // The dialog's memory of the folder, written as the dialog goes, stays in the test's own
    // configuration folder.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Qt leaves deferred deletions to an event loop, and none runs here once the dialog has
    // closed, so they are sent by hand above to make the dialog write its settings.
    EXPECT_TRUE(std::filesystem::exists(std::string(std::getenv("AMBREL_ROOT")) + "/config/QtProject.conf"));
    EXPECT_EQ(title, "Save Debug Snapshot As");
    EXPECT_EQ(filters, QStringList{"Zip Archive (*.zip)"});
    ASSERT_EQ(proposed.size(), 1);
    EXPECT_TRUE(proposed.front().endsWith("/AmbrelExport.zip")) << proposed.front().toStdString();
}

TEST_F(QtSaveFileTest, CancelOrClosingModeGivesNoPath) {
    whenOpen([](QtSaveFileDialog& chooser) { chooser.reject(); });
    EXPECT_EQ(getSaveFileName(system, snapshotRequest()), std::nullopt);
    // Here nobody answers the dialog; closing mode ends it from outside, with the same empty
    // result as a cancel.
    whenOpen([this](QtSaveFileDialog&) { system.enterClosingMode(); });
    EXPECT_EQ(getSaveFileName(system, snapshotRequest()), std::nullopt);
    EXPECT_EQ(backend.openModalWindow(), nullptr);
}

} // namespace
