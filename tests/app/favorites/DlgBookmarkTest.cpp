// test-label: unit
#include "app/favorites/DlgBookmark.h"
#include "app/dialogs/DlgAlert.h"
#include "app/favorites/DlgBookmarkAdd.h"
#include "app/support/HeadlessUi.h"
#include "session/stores/BookmarkHandler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace platform::ui;

namespace {

using Rows = std::vector<std::vector<std::string>>;

// Tests the favorites window by playing the user: clicks, selections and typed forms, with the
// dialogs that open in between answered by a callback set in SetUp(). A test queues a Form in
// typed and clicks New or Edit; the callback notes the form's title and prefilled fields, types
// the queued values and clicks OK, and collects the text of alerts. The tests then compare the
// rows shown, the stored favorites and changes, the count of notifications from the window.
struct Form {
    std::string name;
    std::string server;
    std::string conf;
    bool autostart = false;
};

class DlgBookmarkTest : public testing::Test, protected HeadlessUi {
protected:
    void SetUp() override {
        // The user types each form's fields and accepts; an alert is read and closed.
        backend.answerDialogs([this](Dialog& dialog) {
            if (dialog.templateId() == DlgAlert::kTemplateId) {
                alerts.push_back(static_cast<DlgAlert&>(dialog).message());
            } else if (dialog.templateId() == DlgBookmarkAdd::kTemplateId) {
                formTitles.push_back(dialog.title());
                // Read before the typing below overwrites the fields, so it shows what the window
                // filled in.
                prefilled.push_back({dialog.text(DlgBookmarkAdd::kDisplayName),
                                     dialog.text(DlgBookmarkAdd::kServer),
                                     dialog.text(DlgBookmarkAdd::kConfiguration),
                                     dialog.checked(DlgBookmarkAdd::kLoadOnStartup)});
                // With nothing queued the form is accepted as it was prefilled, which the proposal
                // test relies on.
                if (!typed.empty()) {
                    const Form form = typed.front();
                    typed.erase(typed.begin());
                    dialog.userTypes(DlgBookmarkAdd::kDisplayName, form.name);
                    dialog.userTypes(DlgBookmarkAdd::kServer, form.server);
                    dialog.userTypes(DlgBookmarkAdd::kConfiguration, form.conf);
                    dialog.userChecks(DlgBookmarkAdd::kLoadOnStartup, form.autostart);
                }
                dialog.userClicks(IDOK);
            }
            return HeadlessBackend::Answer::Done;
        });
        ASSERT_TRUE(window.create());
    }
    void addThroughNew(const Form& form) {
        typed.push_back(form);
        window.userClicks(DlgBookmark::kNew);
    }
    Rows rows() const { return window.rows(DlgBookmark::kList); }

    BookmarkHandler favorites;
    int changes = 0;
    // Takes favorites and a callback that counts in changes, so both are declared above it and
    // initialized first.
    DlgBookmark window{system, favorites, [this] { ++changes; }};
    std::vector<Form> typed;
    std::vector<Form> prefilled;
    std::vector<std::string> alerts;
    std::vector<std::string> formTitles;
};

TEST_F(DlgBookmarkTest, TheFormChecksItsFieldsAndStoresHostAndPort) {
    struct Case {
        const char* name;
        Form form;
        std::vector<std::string> alert; // empty: stored
        std::string shownServer;
        uint16_t port;
    };
    // The rows share one store and their order matters: LAB is refused only because the first row
    // has stored Lab. Port 443 is the default and is left out of the shown server; 70000 is
    // refused as it exceeds 65535.
    const Case cases[] = {
        {"port", {"Lab", "lab.example:8443", "office"}, {}, "lab.example:8443", 8443},
        {"bare host", {"Office", "ap.example", "office"}, {}, "ap.example", 443},
        {"explicit 443", {"Plain", "ap.example:443", "office"}, {}, "ap.example", 443},
        {"not a number", {"Bad", "ap.example:x", "office"}, {"Invalid port.\n"}, "", 0},
        {"beyond a port", {"Big", "ap.example:70000", "office"}, {"Invalid port.\n"}, "", 0},
        {"all empty",
         {"", "", ""},
         {"Empty display name.\nMissing server.\nMissing configuration.\n"},
         "",
         0},
        {"same name in other case",
         {"LAB", "other.example", "x"},
         {"A favorite with this display name already exist."},
         "",
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        alerts.clear();
        const size_t before = favorites.load().size();
        const int changesBefore = changes;
        addThroughNew(c.form);
        EXPECT_EQ(alerts, c.alert);
        // A refused form must leave both the store and the count of changes as they were.
        if (!c.alert.empty()) {
            EXPECT_EQ(favorites.load().size(), before);
            EXPECT_EQ(changes, changesBefore);
            continue;
        }
        ASSERT_EQ(favorites.load().size(), before + 1);
        const Bookmark stored = favorites.load().back();
        // Cuts the port off: lab.example:8443 gives lab.example. Without a colon find() returns
        // npos and substr() keeps the whole string.
        EXPECT_EQ(stored.server, c.shownServer.substr(0, c.shownServer.find(':')));
        EXPECT_EQ(stored.port, c.port);
        EXPECT_EQ(rows().back(), (std::vector<std::string>{c.form.name, c.shownServer, c.form.conf, "No"}));
        EXPECT_EQ(changes, changesBefore + 1);
    }
}

TEST_F(DlgBookmarkTest, ButtonsFollowTheSelection) {
    addThroughNew({"A", "a.example", "x"});
    addThroughNew({"B", "b.example", "x"});
    EXPECT_FALSE(window.enabled(DlgBookmark::kEdit));
    EXPECT_FALSE(window.enabled(DlgBookmark::kDelete));
    ASSERT_TRUE(window.userSelectsRows(DlgBookmark::kList, {1}));
    EXPECT_TRUE(window.enabled(DlgBookmark::kEdit));
    EXPECT_TRUE(window.enabled(DlgBookmark::kDelete));
    // Edit works on exactly one favorite, Delete on one or more.
    ASSERT_TRUE(window.userSelectsRows(DlgBookmark::kList, {0, 1}));
    EXPECT_FALSE(window.enabled(DlgBookmark::kEdit));
    EXPECT_TRUE(window.enabled(DlgBookmark::kDelete));
    // Two rows have the indices 0 and 1, so there is no row 2 to select.
    EXPECT_FALSE(window.userSelectsRows(DlgBookmark::kList, {2}));
}

TEST_F(DlgBookmarkTest, EditingKeepsOrChangesTheNameAndMovesTheRowToTheEnd) {
    addThroughNew({"Lab", "lab.example:8443", "office", true});
    addThroughNew({"Office", "ap.example", "office"});
    // Editing without renaming is accepted; the form shows the stored fields.
    ASSERT_TRUE(window.userSelectsRows(DlgBookmark::kList, {0}));
    typed.push_back({"Lab", "lab.example:9443", "office", true});
    ASSERT_TRUE(window.userClicks(DlgBookmark::kEdit));
    EXPECT_EQ(formTitles.back(), "Edit Favourite");
    EXPECT_EQ(prefilled.back().server, "lab.example:8443");
    EXPECT_TRUE(prefilled.back().autostart);
    EXPECT_TRUE(alerts.empty());
    EXPECT_EQ(rows(),
              (Rows{{"Office", "ap.example", "office", "No"}, {"Lab", "lab.example:9443", "office", "Yes"}}));
    // A double click edits too; renaming to another favorite's name is refused.
    typed.push_back({"office", "ap.example", "office"});
    // Row 1 is now Lab, since the edit above moved it behind Office.
    ASSERT_TRUE(window.userDoubleClicks(DlgBookmark::kList, 1));
    EXPECT_EQ(alerts, (std::vector<std::string>{"A favorite with this display name already exist."}));
    EXPECT_EQ(favorites.load().back().port, 9443);
    // Two additions and one accepted edit; the refused rename does not count.
    EXPECT_EQ(changes, 3);
}

TEST_F(DlgBookmarkTest, RenamingAFavoriteByItsLetterCaseAloneIsAccepted) {
    addThroughNew({"Lab", "lab.example:8443", "office"});
    addThroughNew({"Office", "ap.example", "office"});
    ASSERT_TRUE(window.userSelectsRows(DlgBookmark::kList, {0}));
    typed.push_back({"LAB", "lab.example:8443", "office"});
    ASSERT_TRUE(window.userClicks(DlgBookmark::kEdit));
    // The check for duplicates ignores case, so the favorite being edited must not be held against
    // its own old name: LAB would otherwise clash with Lab.
    EXPECT_TRUE(alerts.empty());
    EXPECT_EQ(rows(),
              (Rows{{"Office", "ap.example", "office", "No"}, {"LAB", "lab.example:8443", "office", "No"}}));
    EXPECT_EQ(changes, 3);
    BookmarkHandler reread;
    EXPECT_EQ(reread.load().back().displayName, "LAB");
    EXPECT_EQ(reread.load().size(), 2u);
}

TEST_F(DlgBookmarkTest, DeletingThreeSelectedRowsRemovesTheirFavoritesAndAFreshReadAgrees) {
    for (const char* name : {"A", "B", "C", "D"})
        addThroughNew({name, "ap.example", "x"});
    // Rows 0, 2 and 3 are A, C and D. Indices shift as soon as one row is removed, so a deletion
    // that used them one after another from the front would hit the wrong favorites.
    ASSERT_TRUE(window.userSelectsRows(DlgBookmark::kList, {0, 2, 3}));
    ASSERT_TRUE(window.userClicks(DlgBookmark::kDelete));
    EXPECT_EQ(rows(), (Rows{{"B", "ap.example", "x", "No"}}));
    EXPECT_FALSE(window.enabled(DlgBookmark::kDelete));
    // Four additions and one deletion: three rows removed together count as a single change.
    EXPECT_EQ(changes, 5);
    // What another process reads from the registry.
    BookmarkHandler reread;
    ASSERT_EQ(reread.load().size(), 1u);
    EXPECT_EQ(reread.load()[0].displayName, "B");
}

TEST_F(DlgBookmarkTest, AProposalPrefillsANewFavoriteAndRefreshShowsTheStoredList) {
    Bookmark proposal;
    proposal.displayName = "Recent";
    proposal.server = "ap.example";
    proposal.port = 8443;
    proposal.conf = "office";
    // typed is empty here, so the form is accepted with the proposal's own values.
    window.addFavorite(proposal);
    EXPECT_EQ(formTitles.back(), "Add Favorite");
    EXPECT_EQ(prefilled.back().server, "ap.example:8443");
    ASSERT_EQ(favorites.load().size(), 1u);
    EXPECT_EQ(favorites.load()[0].port, 8443);
    Bookmark other = proposal;
    other.displayName = "Replaced";
    favorites.replaceAll({other});
    // The store was changed directly and not through the window, so the window is told to read it
    // again.
    window.refreshList();
    EXPECT_EQ(rows(), (Rows{{"Replaced", "ap.example:8443", "office", "No"}}));
}

TEST_F(DlgBookmarkTest, CloseAndEscapeOnlyHide) {
    window.userClicks(IDOK);
    EXPECT_TRUE(window.isOpen());
    EXPECT_FALSE(window.isVisible());
    // Shown again so that the second check of visibility tests userCloses() and not the earlier
    // click.
    window.showWindow(true);
    window.userCloses();
    EXPECT_TRUE(window.isOpen());
    EXPECT_FALSE(window.isVisible());
}

} // namespace
