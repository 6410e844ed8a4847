// test-label: unit
// Where the Qt back-end puts what it shows: controls that do not cover one another, a list's
// columns before its first row, and a window opened for an owner.
#include "support/QtHarness.h"

#include <QComboBox>
#include <QHeaderView>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

using namespace qttest;

class QtLayoutTest : public ::testing::Test, public QtHarness {};

enum : int { kList = 300, kServer, kAuto, kGroup, kNote };

// The program's update settings: a frame around a combo box whose template height counts its
// opened list, and a check box below it.
DialogTemplate updatePage() {
    return DialogTemplate{401,
                          "Update",
                          222,
                          130,
                          false,
                          {{ControlKind::GroupBox, kGroup, "Client update", {7, 60, 208, 64}, 0},
                           {ControlKind::ComboBox, kServer, "", {14, 85, 140, 60}, 0},
                           {ControlKind::CheckBox, kAuto, "Enable automatic update", {14, 105, 190, 10}, 0},
                           {ControlKind::Static, kNote, "", {7, 7, 100, 8}, 0}}};
}

TEST_F(QtLayoutTest, AClosedComboBoxLeavesTheCheckBoxBelowItUncovered) {
    Dialog page(system, updatePage());
    ASSERT_TRUE(page.create());
    EXPECT_EQ(view(page).overlappingControls(), (std::vector<std::pair<int, int>>{}));
    auto* combo = widget<QComboBox>(page, kServer);
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(combo->height(), combo->sizeHint().height());
    page.destroyWindow();
}

// What the check finds: controls on one another, and a frame that cuts through a control; a
// hidden control covers nothing.
TEST_F(QtLayoutTest, ControlsOnOneAnotherAreFoundButNotAFrameAroundThem) {
    Dialog page(system, updatePage());
    ASSERT_TRUE(page.create());
    page.setRect(kNote, Rect{100, 100, 50, 8}); // on the check box, inside the frame
    EXPECT_EQ(view(page).overlappingControls(), (std::vector<std::pair<int, int>>{{kAuto, kNote}}));
    page.setRect(kNote, Rect{210, 110, 20, 8}); // across the frame's edge
    EXPECT_EQ(view(page).overlappingControls(), (std::vector<std::pair<int, int>>{{kGroup, kNote}}));
    page.show(kNote, false);
    EXPECT_EQ(view(page).overlappingControls(), (std::vector<std::pair<int, int>>{}));
    page.destroyWindow();
}

class ListForm : public Dialog {
public:
    explicit ListForm(WindowSystem& system)
        : Dialog(system, DialogTemplate{400,
                                        "Favorites",
                                        240,
                                        120,
                                        false,
                                        {{ControlKind::ListView, kList, "", {7, 7, 226, 100}, 0}}}) {}

protected:
    void onInitDialog() override { setColumns(kList, {"Display Name", "Server", "Connection"}); }
};

TEST_F(QtLayoutTest, AnEmptyListSharesItsWidthAmongItsColumns) {
    ListForm form(system);
    ASSERT_TRUE(form.create());
    auto* list = widget<QTreeWidget>(form, kList);
    ASSERT_NE(list, nullptr);
    QApplication::processEvents();
    const int share = list->viewport()->width() / 3;
    ASSERT_GT(share, 50);
    for (int column = 0; column < 3; ++column)
        EXPECT_NEAR(list->header()->sectionSize(column), share, 2) << column;
    form.destroyWindow();
}

// Opened for the owner, over the owner.
class OwnedForm : public Dialog {
public:
    OwnedForm(WindowSystem& system, WindowId owner) : Dialog(system, formTemplate("Add Favorite"), owner) {}
    std::function<void(OwnedForm&)> whenShown;

protected:
    void onInitDialog() override {
        windowSystem().postTask([this] { whenShown(*this); });
    }
};

TEST_F(QtLayoutTest, AWindowOpenedForAnOwnerShowsOverItsOwner) {
    ListForm owner(system);
    ASSERT_TRUE(owner.create());
    view(owner).move(100, 80);
    QApplication::processEvents();
    const QRect ownerPlace = view(owner).frameGeometry();
    OwnedForm form(system, owner.windowId());
    QRect placed;
    form.whenShown = [&](OwnedForm& shown) {
        QApplication::processEvents();
        placed = view(shown).frameGeometry();
        shown.endDialog(IDCANCEL);
    };
    EXPECT_EQ(form.DoModal(), IDCANCEL);
    EXPECT_LE((placed.center() - ownerPlace.center()).manhattanLength(), 4)
        << "owner at " << ownerPlace.x() << "," << ownerPlace.y() << "; placed at " << placed.x() << ","
        << placed.y();
    owner.destroyWindow();
}

} // namespace
