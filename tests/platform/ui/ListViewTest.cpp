// test-label: unit
#include "UiHarness.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace uitest;

// Checks how a list view's selection reacts to simulated user input and to deleted rows.
// ListWindow records the list's notifications, so the tests can compare the selected rows as well
// as which events were reported and in what order. SetUp creates the window first and then fills
// in the columns and four rows.
constexpr int kList = 100;

// A modeless window with one list view that records its notifications.
class ListWindow : public Dialog {
public:
    explicit ListWindow(WindowSystem& system)
        : Dialog(system,
                 {300, "Rows", 200, 120, false, {{ControlKind::ListView, kList, "", {5, 5, 190, 100}, 0}}}) {}
    std::vector<uint16_t> notifications;

protected:
    void onCommand(int controlId, uint16_t code) override {
        if (controlId == kList)
            notifications.push_back(code);
    }
};

class ListViewTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(list.create());
        list.setColumns(kList, {"Name", "Server"});
        for (const char* name : {"A", "B", "C", "D"})
            list.addRow(kList, {name, "ap.example"});
    }
    // Must stay above list, which is constructed from ui.system and has to be destroyed before it.
    Harness ui;
    ListWindow list{ui.system};
};

TEST_F(ListViewTest, TheUsersSelectionIsCheckedAndEachChangeNotifiedOnce) {
    // The request is put in order and freed of duplicates: {3, 1, 3} selects rows 1 and 3, with
    // one notification for both.
    EXPECT_TRUE(list.userSelectsRows(kList, {3, 1, 3}));
    EXPECT_EQ(list.selectedRows(kList), (std::vector<int>{1, 3}));
    EXPECT_TRUE(list.userSelectsRows(kList, {1, 3})); // no change: no notification
    EXPECT_FALSE(list.userSelectsRows(kList, {4}));
    EXPECT_FALSE(list.userSelectsRows(kList, {-1}));
    EXPECT_EQ(list.notifications, (std::vector<uint16_t>{notification::kItemChanged}));
    list.setListStyle(kList, style::kSingleSelection);
    EXPECT_FALSE(list.userSelectsRows(kList, {0, 1}));
    list.enable(kList, false);
    // A disabled list refuses even an empty selection.
    EXPECT_FALSE(list.userSelectsRows(kList, {}));
}

TEST_F(ListViewTest, ADoubleClickSelectsTheRowAloneAndNotifies) {
    ASSERT_TRUE(list.userSelectsRows(kList, {0, 2}));
    // Drops the notification caused by the selection above.
    list.notifications.clear();
    EXPECT_TRUE(list.userDoubleClicks(kList, 2));
    EXPECT_EQ(list.selectedRows(kList), (std::vector<int>{2}));
    EXPECT_EQ(list.notifications,
              (std::vector<uint16_t>{notification::kItemChanged, notification::kDoubleClick}));
    EXPECT_FALSE(list.userDoubleClicks(kList, 9));
}

TEST_F(ListViewTest, DeletingARowMovesTheSelectionOfTheRowsAfterIt) {
    list.setRowSelected(kList, 0, true);
    list.setRowSelected(kList, 3, true);
    // Row 3 moves up to index 2 and stays selected; row 0 lies before the gap and keeps its index.
    list.deleteRow(kList, 1);
    EXPECT_EQ(list.selectedRows(kList), (std::vector<int>{0, 2}));
    EXPECT_EQ(list.rows(kList)[2], (std::vector<std::string>{"D", "ap.example"}));
    // This row is itself selected, so it leaves the selection, and the other index goes from 2 to
    // 1.
    list.deleteRow(kList, 0);
    EXPECT_EQ(list.selectedRows(kList), (std::vector<int>{1}));
    list.clearRows(kList);
    EXPECT_TRUE(list.rows(kList).empty());
    EXPECT_TRUE(list.selectedRows(kList).empty());
}

} // namespace
