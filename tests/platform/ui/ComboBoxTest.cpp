// test-label: unit
#include "UiHarness.h"

#include <gtest/gtest.h>

namespace {

using namespace uitest;

// Drives a combo box with an edit field both by program calls and by simulated user input, then
// compares the edit's text, the chosen entry and the notifications received. ServerPage logs each
// notification of the combo box together with the text at that moment, then sets the button's
// state from it. SetUp gives every test a fresh page with two entries.
constexpr int kServer = 1022;
constexpr int kCheck = 1023;

// The general page's update server: a combo box with an edit field whose button is enabled
// exactly when an entry is chosen or the edit holds text.
class ServerPage : public Dialog {
public:
    explicit ServerPage(WindowSystem& system)
        : Dialog(system, pageTemplate(224, {{ControlKind::ComboBox, kServer, "", {10, 10, 150, 60}, 0},
                                            {ControlKind::Button, kCheck, "Check", {165, 10, 40, 14}, 0}})) {}

    std::vector<std::pair<uint16_t, std::string>> seen; // code, the edit's text then

protected:
    void onCommand(int controlId, uint16_t code) override {
        if (controlId != kServer)
            return;
        // Logged as the handler starts, so the pair proves the text is already updated by then:
        // picking entry 0 records ap1.example.com.
        seen.emplace_back(code, text(kServer));
        if (code == notification::kSelectionChanged)
            enable(kCheck, selection(kServer) >= 0);
        else if (code == notification::kComboEditChanged)
            enable(kCheck, !text(kServer).empty());
    }
};

class ComboBoxTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(page.create());
        page.addItem(kServer, "ap1.example.com");
        page.addItem(kServer, "ap2.example.com:8443");
    }

    // Must stay above page: members are built in order and destroyed in reverse, and page is
    // constructed from ui.system.
    Harness ui;
    ServerPage page{ui.system};
};

TEST_F(ComboBoxTest, ChoosingAnEntryPutsItInTheEdit) {
    page.select(kServer, 1);
    EXPECT_EQ(page.text(kServer), "ap2.example.com:8443");
    // Index -1 takes back the choice and empties the edit with it.
    page.select(kServer, -1);
    EXPECT_EQ(page.text(kServer), "");
    EXPECT_EQ(page.selection(kServer), -1);
    // Choosing by program call notifies nobody, so the log below holds the user's choice alone.
    EXPECT_TRUE(page.seen.empty());

    EXPECT_TRUE(page.userSelects(kServer, 0));
    EXPECT_EQ(page.text(kServer), "ap1.example.com");
    EXPECT_EQ(page.seen, (std::vector<std::pair<uint16_t, std::string>>{
                             {notification::kSelectionChanged, "ap1.example.com"}}));
    // The two entries have indexes 0 and 1, so 2 is refused.
    EXPECT_FALSE(page.userSelects(kServer, 2));
}

TEST_F(ComboBoxTest, TypingChangesTheTextAndLeavesNoEntryChosen) {
    page.select(kServer, 0);
    EXPECT_TRUE(page.userTypes(kServer, "typed.example.com"));
    EXPECT_EQ(page.text(kServer), "typed.example.com");
    // Typing drops entry 0, chosen above.
    EXPECT_EQ(page.selection(kServer), -1);
    EXPECT_TRUE(page.enabled(kCheck));
    EXPECT_TRUE(page.userTypes(kServer, ""));
    EXPECT_FALSE(page.enabled(kCheck));
    EXPECT_EQ(page.seen, (std::vector<std::pair<uint16_t, std::string>>{
                             {notification::kComboEditChanged, "typed.example.com"},
                             {notification::kComboEditChanged, ""}}));
    // The entries stay as they were.
    EXPECT_EQ(page.items(kServer).size(), 2u);
}

TEST_F(ComboBoxTest, TheProgramSetsTheTextWithoutNotification) {
    page.setText(kServer, "set.example.com");
    EXPECT_EQ(page.text(kServer), "set.example.com");
    page.clearItems(kServer);
    EXPECT_EQ(page.text(kServer), "");
    EXPECT_TRUE(page.items(kServer).empty());
    EXPECT_TRUE(page.seen.empty());
}

TEST_F(ComboBoxTest, ADisabledComboBoxTakesNoInput) {
    page.enable(kServer, false);
    EXPECT_FALSE(page.userTypes(kServer, "x"));
    EXPECT_FALSE(page.userSelects(kServer, 0));
    EXPECT_TRUE(page.seen.empty());
}

} // namespace
